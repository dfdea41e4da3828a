// The description file's reader against a plain model of a text-mode read:
// CR LF becomes LF, lines end at LF, only the first two lines count, a line's
// text ends at its first NUL and keeps at most kDescriptionLineKept bytes.
// The reader sees the bytes once in whole reads and once a byte at a time,
// so that line ends fall across reads.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "firmware/DescriptionFile.h"
#include "tests/doubles/MemoryFile.h"

namespace {

std::string Kept(const std::string& line)
{
    return line.substr(0, std::min(line.find('\0'), kDescriptionLineKept));
}

DescriptionLines Model(const std::string& raw)
{
    std::string text;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')
            continue;
        text += raw[i];
    }
    DescriptionLines lines;
    if (text.empty())
        return lines;
    const size_t first = text.find('\n');
    lines.version = Kept(text.substr(0, first));
    if (first == std::string::npos || first + 1 == text.size())
        return lines;
    const size_t second = text.find('\n', first + 1);
    lines.file = Kept(text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1));
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const DescriptionLines want = Model(text);
    for (const uint32_t maxRead : {0u, 1u}) {
        MemoryFile file(text, maxRead);
        const DescriptionLines got = ReadDescriptionLines(file);
        if (got.version != want.version || got.file != want.file)
            std::abort();
    }
    // The warning names whatever path it is given, however odd.
    if (DescriptionFileWarning(text).find(text) == std::string::npos)
        std::abort();
    return 0;
}

// The description file's reader against a plain model of a text-mode read:
// CR LF becomes LF, lines end at LF, only the first two lines count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "firmware/DescriptionFile.h"

namespace {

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
    lines.version = text.substr(0, first);
    if (first == std::string::npos || first + 1 == text.size())
        return lines;
    const size_t second = text.find('\n', first + 1);
    lines.file = text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const DescriptionLines got = ParseDescriptionText(text);
    const DescriptionLines want = Model(text);
    if (got.version != want.version || got.file != want.file)
        std::abort();
    // The warning names whatever path it is given, however odd.
    if (DescriptionFileWarning(text).find(text) == std::string::npos)
        std::abort();
    return 0;
}

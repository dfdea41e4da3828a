// The description file's reader against a plain model of a text-mode read:
// CR LF becomes LF, lines end at LF, only the first two lines count, a line's
// text ends at its first NUL and keeps at most kDescriptionLineKept bytes.
// The reader sees the bytes once in whole reads and once dribbled in short
// reads of changing size, so that line ends fall across reads.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "firmware/DescriptionFile.h"
#include "firmware/FileSystem.h"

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

// Hands out 1 to 13 bytes per read, however many were asked for.
class DribblingFile : public IFile {
public:
    explicit DribblingFile(const std::string& text) : m_Text(text) {}
    int64_t GetLength() override { return int64_t(m_Text.size()); }
    bool Seek(int64_t) override { return false; }
    int32_t Read(void* buffer, uint32_t count) override
    {
        m_Reads = (m_Reads + 7) % 13;
        const size_t n = std::min({size_t(count), size_t(m_Reads + 1), m_Text.size() - m_Pos});
        std::memcpy(buffer, m_Text.data() + m_Pos, n);
        m_Pos += n;
        return int32_t(n);
    }
    bool Write(const void*, uint32_t) override { return false; }
    bool GetModificationTime(LocalTime&) override { return false; }

private:
    const std::string& m_Text;
    size_t m_Pos = 0;
    uint32_t m_Reads = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const DescriptionLines want = Model(text);
    const DescriptionLines got = ParseDescriptionText(text);
    if (got.version != want.version || got.file != want.file)
        std::abort();
    DribblingFile file(text);
    const DescriptionLines dribbled = ReadDescriptionLines(file);
    if (dribbled.version != want.version || dribbled.file != want.file)
        std::abort();
    // The warning names whatever path it is given, however odd.
    if (DescriptionFileWarning(text).find(text) == std::string::npos)
        std::abort();
    return 0;
}

#include "firmware/DescriptionFile.h"

#include <cstdint>

#include "app/Product.h"
#include "ui/CVELT_UpdateDlg.h"

namespace {

// Reads the next line from `pos`; false when nothing is left.
bool NextLine(const std::string& text, size_t& pos, std::string& line)
{
    line.clear();
    if (pos >= text.size())
        return false;
    const size_t end = text.find('\n', pos);
    if (end == std::string::npos) {
        line = text.substr(pos);
        pos = text.size();
        return true;
    }
    size_t lineEnd = end;
    if (lineEnd > pos && text[lineEnd - 1] == '\r')
        --lineEnd;  // CR LF is one line end in text mode
    line = text.substr(pos, lineEnd - pos);
    pos = end + 1;
    return true;
}

// Enough of the file for two lines; the rest is never looked at.
std::string ReadFirstTwoLines(IFile& file)
{
    std::string text;
    char chunk[4096];
    int lineEnds = 0;
    for (;;) {
        const int32_t count = file.Read(chunk, sizeof(chunk));
        if (count <= 0)
            break;
        for (int32_t i = 0; i < count; ++i)
            if (chunk[i] == '\n')
                ++lineEnds;
        text.append(chunk, static_cast<size_t>(count));
        if (lineEnds >= 2)
            break;
    }
    return text;
}

}  // namespace

DescriptionLines ParseDescriptionText(const std::string& text)
{
    DescriptionLines lines;
    size_t pos = 0;
    if (NextLine(text, pos, lines.version))
        NextLine(text, pos, lines.file);
    return lines;
}

std::string DescriptionFileWarning(const std::string& path)
{
    return std::string("Unable to open the firmware description file:     \n") + "     " + path + "     \n\n" +
           "Firmware update wil be disabled.";
}

std::string CVELT_UpdateDlg::ReadDescriptionFile()
{
    const std::string path = m_ProgramDir + kDescriptionFileName;
    std::unique_ptr<IFile> file = m_Files.Open(path, FileOpen::ReadExclusive);
    if (!file) {
        const std::string caption = std::string(product::kDisplayName) + " Update";
        m_Host.ShowMessageBox(DescriptionFileWarning(path), caption.c_str(), kMbIconWarning | kMbOk);
        return std::string();
    }
    const DescriptionLines lines = ParseDescriptionText(ReadFirstTwoLines(*file));
    file.reset();
    m_FirmwareVersion = lines.version;
    m_FirmwareFile = lines.file;
    return m_ProgramDir + m_FirmwareFile;
}

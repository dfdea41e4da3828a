#include "firmware/DescriptionFile.h"

#include <cstdint>

#include "common/Product.h"
#include "firmware/FileSystem.h"
#include "ui/CVELT_UpdateDlg.h"

namespace {

// One line as it is read, byte by byte: CR is held back until the next byte
// shows whether it belongs to a CR LF line end.
class LineReader {
public:
    void Start(std::string& text)
    {
        m_Text = &text;
        m_Text->clear();
        m_HeldCr = false;
        m_Ended = false;
    }

    // False once the byte was the line's LF.
    bool Take(char c)
    {
        if (c == '\n') {
            m_HeldCr = false;  // CR LF is one line end in text mode
            return false;
        }
        if (m_HeldCr)
            Keep('\r');
        m_HeldCr = c == '\r';
        if (!m_HeldCr)
            Keep(c);
        return true;
    }
    // The file ended inside the line: a CR there was no line end.
    void Finish()
    {
        if (m_HeldCr)
            Keep('\r');
        m_HeldCr = false;
    }

private:
    void Keep(char c)
    {
        if (c == '\0')
            m_Ended = true;
        if (!m_Ended && m_Text->size() < kDescriptionLineKept)
            *m_Text += c;
    }

    std::string* m_Text = nullptr;
    bool m_HeldCr = false;
    bool m_Ended = false;  // a NUL was seen: nothing after it is part of the text
};

}  // namespace

DescriptionLines ReadDescriptionLines(IFile& file)
{
    DescriptionLines lines;
    LineReader reader;
    reader.Start(lines.version);
    bool second = false;
    char chunk[4096];
    for (;;) {
        const int32_t count = file.Read(chunk, sizeof(chunk));
        if (count <= 0)
            break;
        for (int32_t i = 0; i < count; ++i) {
            if (reader.Take(chunk[i]))
                continue;
            if (second)
                return lines;
            second = true;
            reader.Start(lines.file);
        }
    }
    reader.Finish();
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
    std::unique_ptr<IFile> file = m_Files.Open(path, FileOpen::ReadShared);
    if (!file) {
        const std::string caption = product::UpdateName();
        m_Host.ShowMessageBox(DescriptionFileWarning(path), caption.c_str(), kMbIconWarning | kMbOk);
        return std::string();
    }
    const DescriptionLines lines = ReadDescriptionLines(*file);
    file.reset();
    m_FirmwareVersion = lines.version;
    m_FirmwareFile = lines.file;
    return m_ProgramDir + m_FirmwareFile;
}

/*
 * Writes text to the process's standard handles, reads its input and switches the console's echo.
 * The constructor looks at the handles once and remembers the output mode it found, which the
 * destructor puts back if it was changed. Out and Err share one mutex, so their texts do not mix,
 * and the first failure of Out is kept for OutFailure.
 */
#include "ui/terminal/win32/Win32Console.h"

#include <windows.h>

#include <string>

Win32Console::Win32Console()
    : m_Out(GetStdHandle(STD_OUTPUT_HANDLE)), m_Err(GetStdHandle(STD_ERROR_HANDLE)), m_In(GetStdHandle(STD_INPUT_HANDLE))
{
    DWORD mode = 0;
    // GetConsoleMode fails on a file or a pipe, so redirected output does not count as a terminal.
    // Nor does a console that refuses escape sequences.
    if (m_Out != nullptr && m_Out != INVALID_HANDLE_VALUE && GetConsoleMode(m_Out, &mode)) {
        m_OutMode = mode;
        if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) {
            m_OutIsTerminal = true;
        } else if (SetConsoleMode(m_Out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
            m_OutIsTerminal = true;
            m_RestoreMode = true;
        }
    }
    m_InIsTerminal = m_In != nullptr && m_In != INVALID_HANDLE_VALUE && GetConsoleMode(m_In, &mode);
}

Win32Console::~Win32Console()
{
    SetInputEcho(true);
    if (m_RestoreMode)
        SetConsoleMode(m_Out, m_OutMode);
}

namespace {

// The system's words for a Win32 error, without the closing full stop and line end.
std::string SystemMessage(DWORD error)
{
    char buffer[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                        0, buffer, sizeof buffer, nullptr);
    std::string text(buffer, length);
    // "Access is denied." with its line end becomes "Access is denied"; an error without a text
    // gives its number, such as "error 1234".
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == '.' || text.back() == ' '))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(error) : text;
}

}  // namespace

bool Win32Console::Write(void* handle, const std::string& text)
{
    // No handle at all (a program started without one): nothing is lost that anyone asked for.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return true;
    size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        // WriteFile may take only a part: 4 of 10 bytes written leaves 6 for the next turn. Zero
        // bytes count as a failure, or the loop might never end.
        if (!WriteFile(handle, text.data() + done, DWORD(text.size() - done), &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    // Unbuffered already; a file or pipe gets its data to the reader at once.
    return true;
}

void Win32Console::Out(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_WriteMutex);
    if (!Write(m_Out, text) && m_OutFailure.empty())
        m_OutFailure = SystemMessage(GetLastError());
}

std::string Win32Console::OutFailure()
{
    std::lock_guard<std::mutex> lock(m_WriteMutex);
    return m_OutFailure;
}

void Win32Console::Err(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_WriteMutex);
    Write(m_Err, text);
}

int Win32Console::Columns()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(m_Out, &info))
        return 80;
    // Both edges belong to the window: Left 0 and Right 79 make 80 columns.
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? columns : 80;
}

namespace {

// Reads the standard input handle itself: it needs nothing that ends with the
// console or with main.
class StandardInputLines final : public ChunkedLineSource {
public:
    explicit StandardInputLines(HANDLE in) : m_In(in) {}

protected:
    size_t ReadChunk(char* buffer, size_t size) override
    {
        DWORD got = 0;
        // A failed read, such as from a pipe whose writer has closed, looks the same as the end of
        // input: 0 bytes.
        if (!ReadFile(m_In, buffer, DWORD(size), &got, nullptr))
            return 0;
        return got;
    }

private:
    HANDLE m_In;
};

}  // namespace

bool Win32Console::SetInputEcho(bool on)
{
    if (on) {
        if (m_EchoOff)
            SetConsoleMode(m_In, m_InMode);
        m_EchoOff = false;
        return false;
    }
    DWORD mode = 0;
    // A second switch-off stops here, so m_InMode keeps the mode from before the first one.
    if (m_EchoOff || !m_InIsTerminal || !GetConsoleMode(m_In, &mode))
        return false;
    m_InMode = mode;
    m_EchoOff = SetConsoleMode(m_In, mode & ~DWORD(ENABLE_ECHO_INPUT)) != 0;
    return m_EchoOff;
}

std::shared_ptr<ILineSource> Win32Console::Input()
{
    return std::make_shared<StandardInputLines>(m_In);
}

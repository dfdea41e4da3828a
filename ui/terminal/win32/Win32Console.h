#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "ui/terminal/Console.h"

// The program's console on Windows: the standard handles, written unbuffered. Live
// progress lines need ANSI escapes, so standard output counts as a terminal only
// when it is a console that takes them (virtual terminal processing, Windows 10 on).
class Win32Console final : public IConsole {
public:
    Win32Console();
    ~Win32Console() override;
    Win32Console(const Win32Console&) = delete;
    Win32Console& operator=(const Win32Console&) = delete;

    void Out(const std::string& text) override;
    void Err(const std::string& text) override;
    std::string OutFailure() override;
    bool OutIsTerminal() override { return m_OutIsTerminal; }
    bool InIsTerminal() override { return m_InIsTerminal; }
    int Columns() override;
    std::shared_ptr<ILineSource> Input() override;
    // SetConsoleMode on the input handle; the destructor gives the mode back.
    bool SetInputEcho(bool on) override;

private:
    // False when the handle took not all of it.
    bool Write(void* handle, const std::string& text);

    void* m_Out;
    void* m_Err;
    void* m_In;
    bool m_OutIsTerminal = false;
    bool m_InIsTerminal = false;
    bool m_RestoreMode = false;
    unsigned long m_OutMode = 0;  // the console's mode before, given back at the end
    bool m_EchoOff = false;
    unsigned long m_InMode = 0;   // the input's mode before the echo went off
    std::mutex m_WriteMutex;      // whole texts from different threads do not interleave
    std::string m_OutFailure;     // guarded by m_WriteMutex
};

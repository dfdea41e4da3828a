#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "ui/terminal/Console.h"

// Standard output and error; standard input for Enter.
class PosixConsole final : public IConsole {
public:
    PosixConsole() = default;
    ~PosixConsole() override { SetInputEcho(true); }
    PosixConsole(const PosixConsole&) = delete;
    PosixConsole& operator=(const PosixConsole&) = delete;
    void Out(const std::string& text) override;
    void Err(const std::string& text) override;
    std::string OutFailure() override;
    bool OutIsTerminal() override;
    bool InIsTerminal() override;
    int Columns() override;
    std::shared_ptr<ILineSource> Input() override;
    // termios; Ctrl-\ and Ctrl-Z give the echo back first (SIGINT, SIGTERM and
    // SIGHUP end the session, which gives it back).
    bool SetInputEcho(bool on) override;

private:
    std::mutex m_FailureMutex;  // Out is called from the reporter's writer and from main
    std::string m_OutFailure;
};

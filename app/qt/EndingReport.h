#pragma once
#include <string>

#include "ui/RunEvents.h"

// Follows the window's runs so that a program ended from outside (a signal, a
// lost display) can say on stderr what became of the Base, and exit accordingly.
class EndingReport final : public NoRunObserver {
public:
    void PortOpened(int) override { m_phase = Phase::Opened; }
    void WaitingForReset(const std::string&) override { m_phase = Phase::Waiting; }
    void BootLoaderStarted() override;
    void PageOnItsWay(int page, int pages) override;
    void Finished(const RunEnd& end) override;

    // The line for stderr (without the program's name): `cause`, then the Base's fate.
    std::string Line(const std::string& cause) const;
    // 0 when the latest run updated the Base and nothing has started since, else `failure`.
    int ExitCode(int failure) const;

private:
    enum class Phase { None, Opened, Waiting, Transfer, Ended };
    Phase m_phase = Phase::None;
    bool m_transferred = false;  // the latest run reached its transfer
    RunEnd m_end;
    int m_page = 0;   // the latest run's page on its way; 0 until its first page left
    int m_pages = 0;
};

// "SIGTERM" and the like, for a termination signal's number.
std::string SignalName(int number);

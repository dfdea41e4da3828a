#pragma once
#include <functional>
#include <memory>
#include <thread>

#include "ui/terminal/Interrupts.h"

class SignalPipe;

// SIGINT, SIGTERM and SIGHUP, taken over while the session runs: the handler only
// writes to a pipe (SignalPipe), a thread of its own reads it and calls back.
class PosixInterrupts final : public IInterrupts {
public:
    PosixInterrupts();
    ~PosixInterrupts() override;
    PosixInterrupts(const PosixInterrupts&) = delete;
    PosixInterrupts& operator=(const PosixInterrupts&) = delete;
    void Start(std::function<void(StopRequest)> onInterrupt) override;
    void Stop() override;

private:
    std::unique_ptr<SignalPipe> m_Signals;
    std::thread m_Reader;
};

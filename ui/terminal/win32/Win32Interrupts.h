#pragma once
#include "ui/terminal/Interrupts.h"

// Ctrl-C, Ctrl-Break and the console's close, log-off and shut-down requests, from
// the console's control handler (the system runs it on a thread of its own).
class Win32Interrupts final : public IInterrupts {
public:
    ~Win32Interrupts() override;
    void Start(std::function<void(StopRequest)> onInterrupt) override;
    void Stop() override;
};

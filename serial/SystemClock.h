#pragma once
#include "serial/Clock.h"

// The platform's millisecond tick count and sleep. On Windows a program holds a
// TimerResolution (serial/win32/TimerResolution.h) for its life, so that both
// are exact to a millisecond.
class SystemClock final : public IClock {
public:
    uint32_t GetTickCount() override;
    void Pause(uint32_t ms) override;
};

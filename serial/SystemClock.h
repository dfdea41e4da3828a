#pragma once
#include "serial/Clock.h"

// The platform's millisecond tick count and sleep.
class SystemClock final : public IClock {
public:
    uint32_t GetTickCount() override;
    void Pause(uint32_t ms) override;
};

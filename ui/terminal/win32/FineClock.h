#pragma once
#include "serial/Clock.h"

// The terminal program's clock on Windows: the multimedia timer's millisecond count
// and a plain sleep, both exact to a millisecond while a TimerResolution is held.
// (GetTickCount moves in steps of the system tick, 10 to 16 ms, however fine the
// timer is set, so short pacing waits on it would overshoot by a tick.)
class FineClock final : public IClock {
public:
    uint32_t GetTickCount() override;
    void Pause(uint32_t ms) override;
};

// Raises the system timer's resolution to 1 ms for as long as it lives, so that
// sleeps and waits end on time.
class TimerResolution {
public:
    TimerResolution();
    ~TimerResolution();
    TimerResolution(const TimerResolution&) = delete;
    TimerResolution& operator=(const TimerResolution&) = delete;

private:
    bool m_Raised = false;
};

#pragma once

// Raises the system timer's resolution to 1 ms for as long as it lives, so that
// sleeps and timed waits end on time and the tick count moves every millisecond.
// Held by each Windows program for its whole life; the period is released when
// it goes.
class TimerResolution {
public:
    TimerResolution();
    ~TimerResolution();
    TimerResolution(const TimerResolution&) = delete;
    TimerResolution& operator=(const TimerResolution&) = delete;

private:
    bool m_Raised = false;
};

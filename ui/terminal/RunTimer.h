#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "serial/Clock.h"

// The timer a terminal run's loop waits on, in place of the window's timer
// messages: ticks at a fixed period, missed ones collapsed into one, and a wait
// that another thread can cut short (an interrupt).
class IRunTimer {
public:
    virtual ~IRunTimer() = default;
    virtual void Start(uint32_t periodMs) = 0;
    // Blocks until the next tick is due (true), or until Wake (false).
    virtual bool WaitForTick() = 0;
    // Ends a wait under way, or the next one; from any thread.
    virtual void Wake() = 0;
    // The tick count, for the run's own bookkeeping (time waited, time-outs).
    virtual uint32_t Now() = 0;
};

// Sleeps on a condition variable up to each due time of `clock`.
class BlockingRunTimer final : public IRunTimer {
public:
    explicit BlockingRunTimer(IClock& clock) : m_Clock(clock) {}
    void Start(uint32_t periodMs) override;
    bool WaitForTick() override;
    void Wake() override;
    uint32_t Now() override { return m_Clock.GetTickCount(); }

private:
    IClock& m_Clock;
    uint32_t m_PeriodMs = 0;
    uint32_t m_DueAt = 0;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Woken = false;
};

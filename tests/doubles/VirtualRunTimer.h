#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "tests/doubles/VirtualClock.h"
#include "ui/terminal/RunTimer.h"

// A terminal run's timer on virtual time, delivering ticks as FakeMessageLoop
// delivers the window's: due one period after Start; a wait moves the clock on
// to the due time when it is not there yet; re-armed from the due time, late
// ticks collapsing into one. Now reads the clock without its read cost, as the
// loop looks at the time. `realPauseMs` lets each wait take that much real time
// too, so a run that waits forever cannot race through hours of virtual time
// before another thread gets to it; Wake ends that pause.
class VirtualRunTimer final : public IRunTimer {
public:
    explicit VirtualRunTimer(VirtualClock& clock, uint32_t realPauseMs = 0) : m_Clock(clock), m_RealPauseMs(realPauseMs)
    {
    }

    void Start(uint32_t periodMs) override
    {
        m_PeriodMs = periodMs;
        m_DueAt = m_Clock.Now() + periodMs;
    }

    bool WaitForTick() override
    {
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            if (m_RealPauseMs != 0)
                m_Changed.wait_for(lock, std::chrono::milliseconds(m_RealPauseMs), [this] { return m_Woken; });
            if (m_Woken) {
                m_Woken = false;
                return false;
            }
        }
        if (int32_t(m_Clock.Now() - m_DueAt) < 0)
            m_Clock.Set(m_DueAt);
        do
            m_DueAt += m_PeriodMs;
        while (m_PeriodMs != 0 && int32_t(m_Clock.Now() - m_DueAt) >= 0);
        ++ticks;
        return true;
    }

    void Wake() override
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Woken = true;
        }
        m_Changed.notify_all();
    }

    uint32_t Now() override { return m_Clock.Now(); }

    int ticks = 0;

private:
    VirtualClock& m_Clock;
    const uint32_t m_RealPauseMs;
    uint32_t m_PeriodMs = 0;
    uint32_t m_DueAt = 0;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Woken = false;
};

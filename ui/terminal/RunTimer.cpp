/*
 * Holds one due time and one wake flag under a mutex: Start sets the due time, WaitForTick sleeps
 * towards it and then moves it on, and Wake raises the flag that ends a sleep early.
 */
#include "ui/terminal/RunTimer.h"

#include <chrono>

void BlockingRunTimer::Start(uint32_t periodMs)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_PeriodMs = periodMs;
    m_DueAt = m_Clock.GetTickCount() + periodMs;
}

bool BlockingRunTimer::WaitForTick()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
        if (m_Woken) {
            m_Woken = false;
            return false;
        }
        // The signed difference stays right when the 32-bit count wraps: due at 5 with the clock
        // at 0xFFFFFFFB gives 10 ms left.
        const int32_t left = int32_t(m_DueAt - m_Clock.GetTickCount());
        if (left <= 0)
            break;
        m_Changed.wait_for(lock, std::chrono::milliseconds(left));
    }
    // Re-armed from the due time, as a window timer is; late ticks collapse into one.
    do
        m_DueAt += m_PeriodMs;
    while (m_PeriodMs != 0 && int32_t(m_Clock.GetTickCount() - m_DueAt) >= 0);
    return true;
}

void BlockingRunTimer::Wake()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Woken = true;
    }
    m_Changed.notify_all();
}

#include "serial/SystemClock.h"

#include <windows.h>
#include <mmsystem.h>

#include "serial/win32/TimerResolution.h"

// The multimedia timer's millisecond count: the same wrapping 32-bit count as
// GetTickCount, which moves in steps of the system tick (10 to 16 ms) however
// fine the timer is set, so that a 20 ms pacing wait on it would last up to 31 ms.
uint32_t SystemClock::GetTickCount()
{
    return timeGetTime();
}

void SystemClock::Pause(uint32_t ms)
{
    ::Sleep(ms);
}

TimerResolution::TimerResolution() : m_Raised(timeBeginPeriod(1) == TIMERR_NOERROR) {}

TimerResolution::~TimerResolution()
{
    if (m_Raised)
        timeEndPeriod(1);
}

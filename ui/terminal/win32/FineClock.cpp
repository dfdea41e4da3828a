/*
 * Takes time and sleeps from Windows; m_Raised keeps each timeEndPeriod paired with a
 * timeBeginPeriod that succeeded.
 */
#include "ui/terminal/win32/FineClock.h"

#include <windows.h>
#include <mmsystem.h>

uint32_t FineClock::GetTickCount()
{
    return timeGetTime();
}

void FineClock::Pause(uint32_t ms)
{
    Sleep(ms);
}

TimerResolution::TimerResolution() : m_Raised(timeBeginPeriod(1) == TIMERR_NOERROR) {}

TimerResolution::~TimerResolution()
{
    if (m_Raised)
        timeEndPeriod(1);
}

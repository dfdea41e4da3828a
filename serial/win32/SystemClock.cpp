#include "serial/SystemClock.h"

#include <windows.h>

uint32_t SystemClock::GetTickCount()
{
    return ::GetTickCount();
}

void SystemClock::Pause(uint32_t ms)
{
    ::Sleep(ms);
}

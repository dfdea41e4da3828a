#include "serial/Clock.h"

void BusyWait(IClock& clock, uint32_t ms)
{
    if (ms == 0)
        return;
    const uint32_t start = clock.GetTickCount();
    // Unsigned difference: a wrap of the tick counter neither ends nor stretches the wait.
    while (uint32_t(clock.GetTickCount() - start) < ms) {
    }
}

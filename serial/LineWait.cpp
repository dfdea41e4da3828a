#include "serial/LineWait.h"

ByteWait WaitForByte(CRS232& line, IClock& clock, uint32_t start, uint32_t limitMs, ILineIdle* idle)
{
    ByteWait wait;
    for (;;) {
        const uint32_t elapsed = clock.GetTickCount() - start;
        if (elapsed >= limitMs) {
            wait.result = ByteWait::TimedOut;
            return wait;
        }
        if (line.BytesWaiting() == 0) {
            if (line.DeviceGone()) {
                wait.result = ByteWait::Gone;
                return wait;
            }
            if (idle != nullptr)
                idle->AwaitInput(line, limitMs - elapsed);
            continue;
        }
        wait.result = line.Read(&wait.byte, 1) == 1 ? ByteWait::Byte : ByteWait::ReadFailed;
        return wait;
    }
}

void BlockingLineIdle::AwaitInput(CRS232& line, uint32_t ms)
{
    line.WaitForInput(ms);
}

void BlockingLineIdle::PassTime(IClock& clock, uint32_t ms)
{
    if (ms == 0)
        return;
    const uint32_t start = clock.GetTickCount();
    // Sleeps to one tick short of the end, since a sleep may overrun it or end
    // between two ticks; the tick count alone decides when the time is up, so a
    // sleep that comes back early only means another round.
    for (uint32_t elapsed = clock.GetTickCount() - start; elapsed < ms; elapsed = clock.GetTickCount() - start) {
        if (ms - elapsed > 1)
            clock.Pause(ms - elapsed - 1);
    }
}

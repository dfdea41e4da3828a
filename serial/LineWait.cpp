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
            if (idle != nullptr)
                idle->AwaitInput(line, limitMs - elapsed);
            continue;
        }
        wait.result = line.Read(&wait.byte, 1) == 1 ? ByteWait::Byte : ByteWait::ReadFailed;
        return wait;
    }
}

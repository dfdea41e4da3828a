#pragma once
#include <cstdint>

#include "serial/CRS232.h"
#include "serial/Clock.h"

// How a host passes the time while an answer is awaited and nothing has arrived.
// The window spins on the tick count and dispatches nothing (no idle at all); a
// terminal program blocks on the device instead, so that several lines do not each
// burn a core. The waits' limits stay with the caller: this only passes time.
class ILineIdle {
public:
    virtual ~ILineIdle() = default;
    // Returns once a byte may have arrived on `line`, or after at most `ms`.
    virtual void AwaitInput(CRS232& line, uint32_t ms) = 0;
    // A pacing wait: returns once at least `ms` have passed on `clock`'s tick
    // count (as BusyWait does), never earlier.
    virtual void PassTime(IClock& clock, uint32_t ms) = 0;
};

// Blocks instead of spinning: on the device while an answer is awaited, in a
// sleep while the line is paced. Keeps every wait to the tick count's millisecond.
class BlockingLineIdle final : public ILineIdle {
public:
    void AwaitInput(CRS232& line, uint32_t ms) override;
    void PassTime(IClock& clock, uint32_t ms) override;
};

// What a wait for one byte of an answer came to.
struct ByteWait {
    // Gone: nothing was waiting and the device has gone, so nothing more can come.
    enum Result { Byte, TimedOut, ReadFailed, Gone };
    Result result = TimedOut;
    uint8_t byte = 0;  // valid when result is Byte
};

// Waits for the next byte on `line` until `limitMs` have passed since the tick
// count `start`; a limit is reached when the unsigned difference reaches it, and
// it is checked before the line, so a byte that comes too late is not taken. Bytes
// that came before the device went are still taken; then the wait ends at once.
// `idle` (may be null: spin) passes the time while nothing is waiting.
ByteWait WaitForByte(CRS232& line, IClock& clock, uint32_t start, uint32_t limitMs, ILineIdle* idle);

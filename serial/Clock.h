#pragma once
#include <cstdint>

// Millisecond tick source. Readings wrap at 2^32 like the system tick count;
// every elapsed time is the unsigned 32-bit difference of two readings.
class IClock {
public:
    virtual ~IClock() = default;
    virtual uint32_t GetTickCount() = 0;
    // Blocking pause that dispatches nothing (the hand-over's one-second wait).
    virtual void Pause(uint32_t ms) = 0;
};

// Spins on the tick count until at least `ms` milliseconds have passed.
// It neither sleeps, yields nor dispatches window messages.
void BusyWait(IClock& clock, uint32_t ms);

#pragma once
#include <functional>

// Which request to stop came: both are handled alike; only the exit code tells
// them apart (a SIGTERM's is 143, as a shell reports a program it ended).
enum class StopRequest { Interrupt, Terminate };

// Ctrl-C (and the system's other requests to stop), delivered to a callback on a
// thread of their own; the program does not end by itself on them while this runs.
class IInterrupts {
public:
    virtual ~IInterrupts() = default;
    virtual void Start(std::function<void(StopRequest)> onInterrupt) = 0;
    virtual void Stop() = 0;
};

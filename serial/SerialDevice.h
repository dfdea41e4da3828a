#pragma once
#include <cstdint>
#include <memory>

#include "serial/LineSettings.h"
#include "serial/OpenFailure.h"

// One open serial device. CRS232 drives it in the order of the Win32
// communications calls; each platform maps the calls onto its own API.
class ISerialDevice {
public:
    virtual ~ISerialDevice() = default;  // closes the device
    virtual void SetupQueues(uint32_t rxBytes, uint32_t txBytes) = 0;
    // Reads return at once with what has been received; writes never time out.
    virtual void SetReadsReturnAtOnce() = 0;
    virtual bool ApplySettings(const LineSettings& settings) = 0;
    virtual void ClearDtr() = 0;
    virtual void ClearRts() = 0;
    // Bytes in the receive queue; clears any pending line error.
    virtual uint32_t BytesWaiting() = 0;
    // Takes at most `count` bytes that are already waiting; never blocks.
    virtual uint32_t Read(uint8_t* buffer, uint32_t count) = 0;
    // Blocks until at least one received byte is waiting, or for at most `ms`,
    // without taking a byte. A device that cannot block returns at once, and its
    // caller's wait then spins on the tick count as before.
    virtual void WaitForInput(uint32_t ms) { (void)ms; }
    // Returns once the driver has taken the bytes, which may still be on their way
    // out, in the order written; the count taken, short when the device stopped
    // taking bytes for a while. Settings changes and the close let queued bytes
    // leave first, for a bounded time.
    virtual uint32_t Write(const uint8_t* buffer, uint32_t count) = 0;
    // Waits until the bytes written have left the host, as the system's own drain
    // for the device says (each driver answers it, a USB adapter from its own
    // transmitter), for at most `limitMs`. False when they have not by then, or the
    // device has gone; a driver that cannot tell counts as drained.
    virtual bool Drain(uint32_t limitMs) = 0;
    virtual bool PurgeInput() = 0;
    // True once the device has gone (an adapter pulled, a line hung up): nothing
    // written reaches the far end any more, and it never comes back on this handle.
    // A device that cannot tell says false.
    virtual bool Gone() { return false; }
};

class ISerialDriver {
public:
    virtual ~ISerialDriver() = default;
    // Opens COM`portNumber` exclusively; nullptr when the device cannot be opened.
    virtual std::unique_ptr<ISerialDevice> Open(int portNumber) = 0;
    // Why the latest Open returned nullptr; Unknown from a driver that cannot tell.
    virtual OpenFailure LastOpenFailure() const { return {}; }
};

#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "serial/CRS232.h"
#include "serial/SerialDevice.h"

// What the other end of a real line sees of the port's settings.
struct SeenSettings {
    uint32_t speed = 0;
    int dataBits = 0;
    char parity = '?';  // N, E, O, M, S
    int stopBits = 0;
    bool raw = false;   // no line editing, echo, signals, translation or flow control
};

// The other end of a pseudo-terminal that the system's serial driver reaches as COM Port().
class FarEnd {
public:
    virtual ~FarEnd() = default;
    // nullptr, with the reason, when no such line can be had in this run.
    static std::unique_ptr<FarEnd> Create(std::string& why);

    virtual int Port() const = 0;
    // The system's serial driver, set up so that COM Port() reaches this line.
    virtual ISerialDriver& Driver() = 0;
    // `port` is open on Port(); a far end may talk through it.
    virtual bool Observe(CRS232& port, SeenSettings& seen) = 0;
    virtual void Send(CRS232& port, const std::vector<uint8_t>& bytes) = 0;
    // Sends `bytes` to the port about `delayMs` from now, while the test goes on.
    virtual void SendLater(CRS232& port, const std::vector<uint8_t>& bytes, uint32_t delayMs) = 0;
    // Runs `write` and returns the first `count` bytes that arrive at the far end.
    virtual std::vector<uint8_t> Capture(CRS232& port, size_t count, const std::function<void()>& write) = 0;
};

#pragma once
#include <cstdint>
#include <deque>
#include <memory>

#include "serial/Clock.h"
#include "serial/SerialDevice.h"
#include "tools/basesim/BaseLink.h"

namespace basesim {

// The simulated Base on one COM number, in process: the host side is the
// serial device seam, time comes from `clock` (virtual in tests). Every call
// of the device first runs the line up to the clock's reading.
class SimulatedLine : public ISerialDriver {
public:
    SimulatedLine(IClock& clock, BaseModel& model, int port = 7);
    ~SimulatedLine() override;

    std::unique_ptr<ISerialDevice> Open(int portNumber) override;

    BaseLink& Link() { return m_Link; }
    BaseModel& Model() { return m_Link.Model(); }
    void SetWireTime(bool on) { m_Link.SetWireTime(on); }
    // Runs the line up to now (reads the clock once).
    void Run();
    // Puts bytes on the line as if the Base had sent them.
    void BaseSend(const std::vector<uint8_t>& bytes, uint32_t delayMs = 0);
    void PressReset();

    int port = 7;
    bool refuseOpen = false;  // the device is held by another program
    bool unplugged = false;   // the device has vanished: opens, reads and writes fail
    bool goneUnseen = false;  // the driver cannot tell that it has (Gone() stays false)
    // The adapter is pulled once the Base has accepted this many pages: from the
    // host's next write on it is unplugged. Negative: never.
    int pullAfterPages = -1;
    // The adapter is pulled once the host has sent this many wake-up polls (single
    // 0xC0 writes) while the Base waits for its reset; 0: never.
    int pullAfterPolls = 0;
    int polls = 0;
    bool drainStalls = false;  // written bytes never leave the host
    // What the host did to the line.
    int opens = 0;
    bool open = false;
    int dtrDrops = 0;
    int rtsDrops = 0;
    int purges = 0;
    // Reads the host made of its receive queue; the read numbered `failReadAt`
    // (1-based, 0: none) takes nothing although bytes are waiting, as a failed ReadFile.
    int reads = 0;
    int failReadAt = 0;
    LineSettings hostSettings;

private:
    class Device;
    friend class Device;
    void Pull();

    IClock& m_Clock;
    BaseLink m_Link;
    std::deque<uint8_t> m_Received;  // the host's receive queue
};

}  // namespace basesim

/*
 * Joins a host that expects a serial device to a simulated Base, without real hardware. Host
 * writes go into the link, and Pull() moves what the link has for the host into a receive queue
 * that reads empty. Time moves only when a call passes the clock's reading on. The device keeps
 * its state in the line, where tests can set faults and read counters.
 */
#include "tools/basesim/SimulatedLine.h"

namespace basesim {

// Holds only a reference, so the line must outlive it. Destroying it lets Open() succeed again.
class SimulatedLine::Device final : public ISerialDevice {
public:
    explicit Device(SimulatedLine& line) : m_Line(line) {}
    ~Device() override
    {
        m_Line.open = false;
        m_Line.m_Received.clear();
    }

    void SetupQueues(uint32_t, uint32_t) override {}
    void SetReadsReturnAtOnce() override {}
    bool ApplySettings(const LineSettings& settings) override
    {
        m_Line.hostSettings = settings;
        m_Line.m_Link.SetHostFraming(FramingOf(settings), m_Line.m_Clock.GetTickCount());
        m_Line.Pull();
        return true;
    }
    void ClearDtr() override { ++m_Line.dtrDrops; }
    void ClearRts() override { ++m_Line.rtsDrops; }
    uint32_t BytesWaiting() override
    {
        if (m_Line.unplugged)
            return 0;
        m_Line.Run();
        return uint32_t(m_Line.m_Received.size());
    }
    uint32_t Read(uint8_t* buffer, uint32_t count) override
    {
        // Counted before any other check, so reads while unplugged count too. A failed read leaves
        // the queue as it was. Read() does not run the line: it takes only what earlier calls
        // queued.
        if (++m_Line.reads == m_Line.failReadAt)
            return 0;
        uint32_t taken = 0;
        if (m_Line.unplugged)
            return 0;
        while (taken < count && !m_Line.m_Received.empty()) {
            buffer[taken++] = m_Line.m_Received.front();
            m_Line.m_Received.pop_front();
        }
        return taken;
    }
    uint32_t Write(const uint8_t* buffer, uint32_t count) override
    {
        if (m_Line.pullAfterPages >= 0 && m_Line.Model().Stats().pagesAccepted >= m_Line.pullAfterPages)
            m_Line.unplugged = true;
        // With pullAfterPolls = 3, three polls go through and the fourth unplugs the line before
        // it is sent.
        if (count == 1 && buffer[0] == 0xC0 && m_Line.pullAfterPolls > 0 && ++m_Line.polls > m_Line.pullAfterPolls)
            m_Line.unplugged = true;
        if (m_Line.unplugged)
            return 0;
        m_Line.m_Link.HostSend(buffer, count, m_Line.m_Clock.GetTickCount());
        m_Line.Pull();
        return count;
    }
    // The simulated line takes every byte at once.
    bool Drain(uint32_t) override { return !m_Line.unplugged && !m_Line.drainStalls; }
    bool Gone() override { return m_Line.unplugged && !m_Line.goneUnseen; }
    bool PurgeInput() override
    {
        if (m_Line.unplugged)
            return false;
        ++m_Line.purges;
        // Run first, so that bytes already due are discarded too and do not turn up after the
        // purge.
        m_Line.Run();
        m_Line.m_Received.clear();
        return true;
    }

private:
    SimulatedLine& m_Line;
};

SimulatedLine::SimulatedLine(IClock& clock, BaseModel& model, int portNumber)
    : port(portNumber), m_Clock(clock), m_Link(model)
{
}

SimulatedLine::~SimulatedLine() = default;

std::unique_ptr<ISerialDevice> SimulatedLine::Open(int portNumber)
{
    if (portNumber != port || refuseOpen || unplugged || open)
        return nullptr;
    ++opens;
    open = true;
    m_Received.clear();
    return std::make_unique<Device>(*this);
}

void SimulatedLine::Pull()
{
    // The link is emptied even while closed; those bytes are dropped, so the next opening does not
    // see them.
    for (const uint8_t b : m_Link.TakeHostBytes())
        if (open)
            m_Received.push_back(b);
}

void SimulatedLine::Run()
{
    m_Link.Advance(m_Clock.GetTickCount());
    Pull();
}

void SimulatedLine::BaseSend(const std::vector<uint8_t>& bytes, uint32_t delayMs)
{
    m_Link.BaseSend(bytes, m_Clock.GetTickCount(), delayMs);
    Pull();
}

void SimulatedLine::PressReset()
{
    m_Link.PressReset(m_Clock.GetTickCount());
    Pull();
}

}  // namespace basesim

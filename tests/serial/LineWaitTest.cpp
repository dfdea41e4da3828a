#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "serial/LineWait.h"
#include "tests/doubles/VirtualClock.h"
#include "tools/basesim/SimulatedLine.h"

namespace {

// Passes time in steps, as a host that blocks on the device would, and records
// how long it was allowed to wait each time.
class SteppingIdle : public ILineIdle {
public:
    explicit SteppingIdle(VirtualClock& clock) : m_Clock(clock) {}
    void AwaitInput(CRS232&, uint32_t ms) override
    {
        allowed.push_back(ms);
        m_Clock.Advance(std::min<uint32_t>(ms, 7));
    }
    std::vector<uint32_t> allowed;

private:
    VirtualClock& m_Clock;
};

struct Rig {
    explicit Rig(uint32_t startTick) : clock(startTick) { port.Open(7, 9600, 'N', 8, 1); }
    VirtualClock clock;
    basesim::BaseModel model;
    basesim::SimulatedLine line{clock, model};
    CRS232 port{line};
};

}  // namespace

TEST(WaitForByte, ResultsOfOneWait)
{
    struct Case {
        const char* name;
        uint32_t startTick;    // where the clock stands (near the wrap too)
        int32_t byteAfterMs;   // -1: nothing comes
        bool failRead;
        ByteWait::Result result;
    };
    const Case cases[] = {
        {"byte in time", 1000, 120, false, ByteWait::Byte},
        {"nothing comes", 1000, -1, false, ByteWait::TimedOut},
        {"byte after the limit", 1000, 3050, false, ByteWait::TimedOut},
        {"byte near the end of the limit", 1000, 2950, false, ByteWait::Byte},
        {"failed read", 1000, 50, true, ByteWait::ReadFailed},
        {"limit across the tick count's wrap", 0xFFFFFF00u, -1, false, ByteWait::TimedOut},
        {"byte across the wrap", 0xFFFFFF00u, 600, false, ByteWait::Byte},
    };
    for (bool stepping : {false, true}) {
        for (const Case& c : cases) {
            Rig rig(c.startTick);
            SteppingIdle idle(rig.clock);
            if (c.byteAfterMs >= 0)
                rig.line.BaseSend({0x21}, uint32_t(c.byteAfterMs));
            rig.line.failReadAt = c.failRead ? rig.line.reads + 1 : 0;
            const uint32_t start = rig.clock.GetTickCount();

            const ByteWait wait = WaitForByte(rig.port, rig.clock, start, 3000, stepping ? &idle : nullptr);

            const uint32_t waited = rig.clock.Now() - start;
            SCOPED_TRACE(std::string(c.name) + (stepping ? ", stepping idle" : ", spinning"));
            EXPECT_EQ(wait.result, c.result);
            if (c.result == ByteWait::Byte) {
                EXPECT_EQ(wait.byte, 0x21);
                EXPECT_LT(waited, 3000u);
            }
            if (c.result == ByteWait::TimedOut) {
                EXPECT_GE(waited, 3000u) << "the whole limit is waited";
                EXPECT_LE(waited, 3010u) << "and not more (every tick reading costs 1 ms here)";
            }
            // The idle is asked only while time is left, never for more than what is left.
            for (size_t i = 0; i < idle.allowed.size(); ++i) {
                EXPECT_GT(idle.allowed[i], 0u) << i;
                EXPECT_LE(idle.allowed[i], 3000u) << i;
            }
            if (stepping) {
                EXPECT_FALSE(idle.allowed.empty());
            }
        }
    }
}

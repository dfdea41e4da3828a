/*
 * Checks how long the serial code waits and how each wait ends. WaitForByte runs against a
 * simulated line, once spinning and once with an idle that passes time in small steps. PassTime of
 * the blocking idle is then compared with BusyWait, on clocks whose sleeps may fall short or
 * overrun. Virtual time moves through pauses, steps and tick readings, so the tests measure with
 * Now() and unsigned differences, which stay right across the wrap. Only the last check uses the
 * system's clock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "serial/LineWait.h"
#include "serial/SystemClock.h"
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
        // At most 7 ms pass however long the limit is, so WaitForByte has to come back and work
        // out the remaining time again. With 3 ms left, only those 3 pass.
        m_Clock.Advance(std::min<uint32_t>(ms, 7));
    }
    void PassTime(IClock& clock, uint32_t ms) override { BusyWait(clock, ms); }
    std::vector<uint32_t> allowed;

private:
    VirtualClock& m_Clock;
};

// The order of the members matters: the line is built on the clock and the model, and the port on
// the line. The port is opened in the constructor's body, when all of them exist.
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
            // Counted from the reads already made, so the very next read is the one that fails.
            // Zero leaves every read working.
            rig.line.failReadAt = c.failRead ? rig.line.reads + 1 : 0;
            const uint32_t start = rig.clock.GetTickCount();

            const ByteWait wait = WaitForByte(rig.port, rig.clock, start, 3000, stepping ? &idle : nullptr);

            // Unsigned subtraction carries over the wrap: a start of 0xFFFFFF00 and an end of 2744
            // give 3000.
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
            // Holds for the failed read as well: no case may end without asking the idle at least
            // once.
            if (stepping) {
                EXPECT_FALSE(idle.allowed.empty());
            }
        }
    }
}

namespace {

// Sleeps that last `percent` of what was asked, plus `extraMs`: a sleep cut short
// by a signal or a coarse timer, or one that overruns.
class UnevenSleepClock : public VirtualClock {
public:
    UnevenSleepClock(uint32_t start, uint32_t percent, uint32_t extraMs)
        : VirtualClock(start), m_Percent(percent), m_Extra(extraMs) {}
    // Replaces the base's Pause, so it has to record the request itself for the sum taken in the
    // test below.
    void Pause(uint32_t ms) override
    {
        pauses.push_back(ms);
        // Whole-number arithmetic: at 30 percent a 10 ms sleep passes 3 ms, and one of 3 ms or
        // less passes none. The wait then ends only because PassTime keeps reading the tick count,
        // which moves the clock too.
        Advance(ms * m_Percent / 100 + m_Extra);
    }

private:
    uint32_t m_Percent;
    uint32_t m_Extra;
};

}  // namespace

TEST(BlockingLineIdle, PassTimeSleepsAndLastsAtLeastTheTimeOnTheTickCount)
{
    struct Case {
        const char* name;
        uint32_t startTick;
        uint32_t ms;
        uint32_t sleepPercent;
        uint32_t sleepExtraMs;
        bool sameAsBusyWait;  // ends where the spin would, to the tick
    };
    const Case cases[] = {
        {"nothing to wait", 5000, 0, 100, 0, true},
        {"one tick", 5000, 1, 100, 0, true},
        {"two ticks", 5000, 2, 100, 0, true},
        {"a pacing wait", 5000, 20, 100, 0, true},
        {"the settle wait", 5000, 200, 100, 0, true},
        {"across the tick count's wrap", 0xFFFFFFF0u, 50, 100, 0, true},
        {"sleeps cut short", 5000, 200, 30, 0, false},
        {"sleeps that never last", 5000, 200, 0, 0, false},
        {"sleeps that overrun", 5000, 20, 100, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UnevenSleepClock clock(c.startTick, c.sleepPercent, c.sleepExtraMs);
        BlockingLineIdle().PassTime(clock, c.ms);
        const uint32_t lasted = clock.Now() - c.startTick;
        EXPECT_GE(lasted, c.ms);
        if (c.sameAsBusyWait) {
            // A second clock from the same start shows where a pure spin would end, so both ends
            // can be compared to the tick.
            VirtualClock spun(c.startTick);
            BusyWait(spun, c.ms);
            EXPECT_EQ(clock.Now(), spun.Now());
        }
        // For 200 ms the requested sleeps must add up to between 197 and 200. Uneven sleeps are
        // left out, because sleeps cut short may be asked for again and add up to more than the
        // wait.
        if (c.sameAsBusyWait && c.ms >= 20) {
            uint32_t slept = 0;
            for (uint32_t p : clock.pauses)
                slept += p;
            EXPECT_LE(slept, c.ms) << "no sleep reaches past the end";
            EXPECT_GE(slept + 3, c.ms) << "the time is slept, not spun";
        }
    }

    // And on the system's own tick count.
    SystemClock system;
    // Only the lower bound is checked here, since a real sleep can overrun by an amount the test
    // cannot know.
    const uint32_t start = system.GetTickCount();
    BlockingLineIdle().PassTime(system, 30);
    EXPECT_GE(system.GetTickCount() - start, 30u);
}

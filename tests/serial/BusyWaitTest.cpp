#include <gtest/gtest.h>

#include "tests/doubles/VirtualClock.h"

TEST(BusyWait, LastsAtLeastTheRequestedTime)
{
    struct Case {
        uint32_t start;
        uint32_t ms;
    };
    // The last two start just before the 32-bit tick counter wraps.
    for (const Case c : {Case{0, 0}, Case{1000, 1}, Case{1000, 30}, Case{0xFFFFFFF0u, 30}, Case{0xFFFFFFFFu, 250}}) {
        VirtualClock clock(c.start);
        BusyWait(clock, c.ms);
        const uint32_t elapsed = clock.Now() - c.start;
        EXPECT_GE(elapsed, c.ms) << "start " << c.start;
        EXPECT_LE(elapsed, c.ms + 2) << "start " << c.start;  // a wrap must not stretch the wait
    }
}

TEST(BusyWait, ZeroDoesNotReadTheClock)
{
    VirtualClock clock(5);
    BusyWait(clock, 0);
    EXPECT_EQ(clock.Now(), 5u);
}

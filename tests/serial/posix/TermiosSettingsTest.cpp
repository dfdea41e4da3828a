/*
 * Checks how MakeTermios turns a LineSettings into a termios for a raw serial line, without
 * opening a device. The tests start from Cooked(), a terminal state whose flags are mostly the
 * ones a raw line must not have, so a flag that is merely left alone fails the comparison. Results
 * come back through the termios, the return value and a separate flag for standard speeds.
 */
#include <gtest/gtest.h>

#include "serial/posix/TermiosSettings.h"

namespace {

// A zeroed termios would hide a missing clear, so this one has input translation, echo, odd
// parity, two stop bits, 7 data bits and hardware flow control all switched on.
termios Cooked()
{
    termios tio{};
    tio.c_iflag = ICRNL | IXON | IXOFF | ISTRIP | INPCK | PARMRK | IGNPAR | BRKINT | INLCR | IGNCR;
    tio.c_oflag = OPOST | ONLCR;
    tio.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    tio.c_cflag = CRTSCTS | PARENB | PARODD | CSTOPB | CS7;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 5;
    return tio;
}

}  // namespace

TEST(MakeTermios, ParityDataBitsAndStopBits)
{
    struct Case {
        LineParity parity;
        uint8_t bits;
        LineStopBits stop;
        tcflag_t cflag;  // within CSIZE | CSTOPB | PARENB | PARODD | CMSPAR
    };
    const Case cases[] = {
        {LineParity::None, 8, LineStopBits::One, CS8},
        {LineParity::Even, 8, LineStopBits::One, CS8 | PARENB},
        {LineParity::Odd, 7, LineStopBits::Two, CS7 | PARENB | PARODD | CSTOPB},
        {LineParity::Mark, 8, LineStopBits::One, CS8 | PARENB | CMSPAR | PARODD},
        {LineParity::Space, 6, LineStopBits::One, CS6 | PARENB | CMSPAR},
        {LineParity::None, 5, LineStopBits::Two, CS5 | CSTOPB},
    };
    for (const Case& c : cases) {
        LineSettings s;
        s.Parity = c.parity;
        s.ByteSize = c.bits;
        s.StopBits = c.stop;
        termios tio = Cooked();
        bool standard = false;
        ASSERT_TRUE(MakeTermios(s, tio, standard));
        // The mask takes in bits that Cooked() sets, so the first row (no parity, 8 bits, one stop
        // bit) passes only if PARENB, PARODD and CSTOPB were cleared and CS7 was replaced by CS8.
        EXPECT_EQ(tio.c_cflag & (CSIZE | CSTOPB | PARENB | PARODD | CMSPAR), c.cflag) << int(c.parity) << int(c.bits);
        EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
        EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u) << "no hardware flow control";
    }
}

TEST(MakeTermios, RawWithEveryByteDeliveredAsReceived)
{
    LineSettings s;
    s.Parity = LineParity::Even;  // parity errors must not drop, mark or replace bytes either
    termios tio = Cooked();
    bool standard = false;
    ASSERT_TRUE(MakeTermios(s, tio, standard));
    EXPECT_EQ(tio.c_iflag & (ICRNL | IXON | IXOFF | ISTRIP | INPCK | PARMRK | IGNPAR | BRKINT | INLCR | IGNCR), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ECHOE | ISIG | IEXTEN), 0u);
    // With VMIN and VTIME both 0, a read returns at once with whatever has arrived, even nothing.
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_EQ(tio.c_cc[VTIME], 0);
}

TEST(MakeTermios, Speeds)
{
    struct Case {
        uint32_t baud;
        bool standard;
        speed_t speed;
    };
    // The 14400 row is the non-standard one: the call still succeeds, but reports false and puts
    // B9600 in both directions.
    const Case cases[] = {{300, true, B300}, {9600, true, B9600}, {38400, true, B38400},
                          {115200, true, B115200}, {14400, false, B9600}};
    for (const Case& c : cases) {
        LineSettings s;
        s.BaudRate = c.baud;
        termios tio = Cooked();
        // Starts as the opposite of the expected value, so a call that never writes the flag
        // fails.
        bool standard = !c.standard;
        ASSERT_TRUE(MakeTermios(s, tio, standard));
        EXPECT_EQ(standard, c.standard) << c.baud;
        EXPECT_EQ(cfgetospeed(&tio), c.speed) << c.baud;
        EXPECT_EQ(cfgetispeed(&tio), c.speed) << c.baud;
    }
}

TEST(MakeTermios, RefusesDataBitsTheLineCannotCarry)
{
    for (int bits : {0, 4, 9, 72}) {
        LineSettings s;
        s.ByteSize = uint8_t(bits);
        termios tio = Cooked();
        const termios before = tio;
        bool standard = false;
        EXPECT_FALSE(MakeTermios(s, tio, standard)) << bits;
        EXPECT_EQ(tio.c_cflag, before.c_cflag) << "left as it was";
    }
}

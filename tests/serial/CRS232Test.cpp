/*
 * Checks the serial port class against an in-memory driver: the settings it applies, the order of
 * its driver calls, and the bytes it passes in both directions. The driver keeps the applied
 * settings blocks, the sent bytes and a text log of calls, and the tests compare these with values
 * written out by hand. Each test builds its own driver and port, and the table tests build a new
 * pair per row, so nothing carries over. Where the calls of one later step are compared whole, the
 * log is cleared just before that step.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/CRS232.h"
#include "tests/doubles/MemorySerial.h"

namespace {

struct Fixture {
    MemorySerialDriver driver;
    // Declared after the driver, so it is destroyed first: its destructor may still close the line
    // through the driver.
    CRS232 port{driver};
    Fixture() { driver.ports = {1, 2, 3, 12}; }
    // The newest settings block. It needs at least one block applied, so call it only after an
    // Open that succeeded.
    const LineSettings& Applied() { return driver.line.applied.back(); }
};

// Every member of the block at 8 data bits, no parity, one stop bit, with the
// values written out as the line settings table gives them, so a member that the
// code gets wrong fails here whatever its default says.
void ExpectLineBlock(const LineSettings& s, uint32_t baud)
{
    // The size in bytes of the Windows DCB structure.
    EXPECT_EQ(s.DCBlength, 28u);
    EXPECT_EQ(s.BaudRate, baud);
    EXPECT_EQ(s.ByteSize, 8);
    EXPECT_EQ(s.Parity, LineParity::None);
    EXPECT_EQ(s.StopBits, LineStopBits::One);
    EXPECT_TRUE(s.fBinary);
    // Stays on even though the parity is None; the two members are set independently.
    EXPECT_TRUE(s.fParity);
    EXPECT_FALSE(s.fOutxCtsFlow);
    EXPECT_FALSE(s.fOutxDsrFlow);
    EXPECT_EQ(s.fDtrControl, LineControl::Enable);
    EXPECT_FALSE(s.fDsrSensitivity);
    EXPECT_TRUE(s.fTXContinueOnXoff);
    EXPECT_FALSE(s.fOutX);
    EXPECT_FALSE(s.fInX);
    EXPECT_FALSE(s.fErrorChar);
    EXPECT_FALSE(s.fNull);
    EXPECT_EQ(s.fRtsControl, LineControl::Enable);
    EXPECT_FALSE(s.fAbortOnError);
    EXPECT_EQ(s.XonLim, 100);
    EXPECT_EQ(s.XoffLim, 100);
    // The standard XON and XOFF characters are filled in although both flow control directions are
    // off above.
    EXPECT_EQ(s.XonChar, 0x11);
    EXPECT_EQ(s.XoffChar, 0x13);
    EXPECT_EQ(s.ErrorChar, 0xFF);
    EXPECT_EQ(s.EofChar, 0x0D);
    EXPECT_EQ(s.EvtChar, 0xFF);
}

}  // namespace

TEST(CRS232, SpeedTablesOfOpenAndReconfigure)
{
    struct Case {
        int requested;
        uint32_t open;
        uint32_t reconfigure;
    };
    // Open and Reconfigure differ in three rows: 300, 600 and 14400 are taken by Open but become
    // 9600 in Reconfigure. A speed in neither table, zero and negative ones included, gives 9600
    // in both.
    const Case cases[] = {
        {300, 300, 9600},       {600, 600, 9600},       {1200, 1200, 1200},     {2400, 2400, 2400},
        {4800, 4800, 4800},     {9600, 9600, 9600},     {14400, 14400, 9600},   {19200, 19200, 19200},
        {38400, 38400, 38400},  {57600, 57600, 57600},  {115200, 115200, 115200}, {110, 9600, 9600},
        {0, 9600, 9600},        {-9600, 9600, 9600},    {230400, 9600, 9600},   {56000, 9600, 9600},
    };
    for (const Case& c : cases) {
        Fixture f;
        ASSERT_NE(f.port.Open(3, c.requested, 'N', 8, 1), 0);
        EXPECT_EQ(f.Applied().BaudRate, c.open) << "Open " << c.requested;
        // Reconfigure takes the data bits as a character, '8', where Open takes the number 8.
        f.port.Reconfigure(c.requested, 'N', '8');
        EXPECT_EQ(f.Applied().BaudRate, c.reconfigure) << "Reconfigure " << c.requested;
    }
}

TEST(CRS232, ParityLettersOfOpenAndReconfigure)
{
    struct Case {
        char letter;
        LineParity open;
        LineParity reconfigure;
    };
    // Mark and Space are known to Open only. Letters are case-sensitive, and an unknown one means
    // no parity, not a failure.
    const Case cases[] = {
        {'E', LineParity::Even, LineParity::Even},  {'O', LineParity::Odd, LineParity::Odd},
        {'M', LineParity::Mark, LineParity::None},  {'S', LineParity::Space, LineParity::None},
        {'N', LineParity::None, LineParity::None},  {'e', LineParity::None, LineParity::None},
        {'o', LineParity::None, LineParity::None},  {'m', LineParity::None, LineParity::None},
        {'\0', LineParity::None, LineParity::None}, {'X', LineParity::None, LineParity::None},
    };
    for (const Case& c : cases) {
        Fixture f;
        ASSERT_NE(f.port.Open(3, 9600, c.letter, 8, 1), 0);
        EXPECT_EQ(f.Applied().Parity, c.open) << "Open '" << c.letter << "'";
        f.port.Reconfigure(9600, 'E', '8');  // a different parity first, so the next one must change it
        f.port.Reconfigure(9600, c.letter, '8');
        EXPECT_EQ(f.Applied().Parity, c.reconfigure) << "Reconfigure '" << c.letter << "'";
    }
}

TEST(CRS232, StopBitsAndDataBits)
{
    // Only 2 selects two stop bits; 0, 3 and -1 fall back to one.
    for (int stop : {0, 1, 2, 3, -1}) {
        Fixture f;
        f.port.Open(3, 9600, 'N', 7, stop);
        EXPECT_EQ(f.Applied().StopBits, stop == 2 ? LineStopBits::Two : LineStopBits::One) << stop;
        EXPECT_EQ(f.Applied().ByteSize, 7) << "Open passes the data bits unchanged";
        // Going from 7 to 8 and back to 7 makes each call change the size, so a value merely left
        // over cannot pass.
        f.port.Reconfigure(19200, 'N', '8');
        EXPECT_EQ(f.Applied().ByteSize, 8);
        f.port.Reconfigure(38400, 'N', '7');
        EXPECT_EQ(f.Applied().ByteSize, 7);
        EXPECT_EQ(f.Applied().StopBits, stop == 2 ? LineStopBits::Two : LineStopBits::One) << "kept by Reconfigure";
    }
}

TEST(CRS232, OpenAppliesTheWholeBlockAndReconfigureKeepsIt)
{
    Fixture f;
    ASSERT_NE(f.port.Open(12, 9600, 'N', 8, 1), 0);
    EXPECT_EQ(f.port.GetPort(), 12);
    EXPECT_EQ(f.driver.line.rxQueue, 32768u);
    EXPECT_EQ(f.driver.line.txQueue, 32768u);
    EXPECT_TRUE(f.driver.line.readsReturnAtOnce);
    // The whole log of an Open. Queue sizes and the read mode leave no entry in it, so they are
    // checked through their own fields above.
    const std::vector<std::string> opened = {"open 12", "settings"};
    EXPECT_EQ(f.driver.line.log, opened);

    ExpectLineBlock(f.Applied(), 9600);
    f.port.Reconfigure(38400, 'N', '8');
    ExpectLineBlock(f.Applied(), 38400);
    // With the purge last, bytes that arrived at the old speed up to the change are dropped too.
    EXPECT_EQ(f.driver.line.log.back(), "purge") << "the purge follows the new settings";
}

TEST(CRS232, OpenFailsAndCloses)
{
    Fixture f;
    // Port 9 is not among the fixture's ports.
    EXPECT_EQ(f.port.Open(9, 9600, 'N', 8, 1), 0);
    EXPECT_EQ(f.port.GetPort(), -1);

    // Port 1 is open when the next Open fails, so the zero device count at the end shows that the
    // old device was released as well.
    ASSERT_NE(f.port.Open(1, 9600, 'N', 8, 1), 0);
    f.driver.held.insert(2);
    EXPECT_EQ(f.port.Open(2, 9600, 'N', 8, 1), 0) << "held by another program";
    EXPECT_EQ(f.port.GetPort(), -1) << "a failed Open leaves the port closed";
    EXPECT_EQ(f.driver.line.openDevices, 0);
}

TEST(CRS232, SecondOpenDropsTheLinesOfTheFirstThenCloses)
{
    Fixture f;
    f.port.Open(1, 9600, 'N', 8, 1);
    f.driver.line.log.clear();
    ASSERT_NE(f.port.Open(2, 9600, 'N', 8, 1), 0);
    // The control lines are dropped while the first device is still open, and it is closed before
    // the second is opened.
    const std::vector<std::string> expected = {"dtr off", "rts off", "close", "open 2", "settings"};
    EXPECT_EQ(f.driver.line.log, expected);
    EXPECT_EQ(f.port.GetPort(), 2);
}

TEST(CRS232, CloseIsHarmlessWhenClosedAndActsOnce)
{
    Fixture f;
    // Closing a port that was never opened must make no driver call at all.
    f.port.Close();
    EXPECT_TRUE(f.driver.line.log.empty());
    f.port.Open(3, 9600, 'N', 8, 1);
    f.driver.line.log.clear();
    f.port.Close();
    f.port.Close();
    const std::vector<std::string> expected = {"dtr off", "rts off", "close"};
    EXPECT_EQ(f.driver.line.log, expected);
    EXPECT_EQ(f.port.GetPort(), -1);
}

TEST(CRS232, DestructorClosesAnOpenPort)
{
    // Lives outside the inner block, so its log can still be read once the port is gone.
    MemorySerialDriver driver;
    driver.ports = {4};
    {
        CRS232 port(driver);
        port.Open(4, 9600, 'N', 8, 1);
        driver.line.log.clear();
    }
    const std::vector<std::string> expected = {"dtr off", "rts off", "close"};
    EXPECT_EQ(driver.line.log, expected);
}

TEST(CRS232, ReadTakesOnlyWhatIsWaitingUpToTheMaximum)
{
    Fixture f;
    f.port.Open(3, 9600, 'N', 8, 1);
    uint8_t buffer[256] = {};
    EXPECT_EQ(f.port.Read(buffer, 256), 0u) << "nothing waiting";

    // The zero and 0xFF bytes show that received data is handled as binary, not as text.
    f.driver.line.received = {0x00, 0xD0, 0xFF};
    EXPECT_EQ(f.port.BytesWaiting(), 3u);
    EXPECT_EQ(f.port.Read(buffer, 0), 0u);
    EXPECT_EQ(f.port.BytesWaiting(), 3u) << "a read of 0 takes nothing";
    EXPECT_EQ(f.port.Read(buffer, 2), 2u);
    // Asks for far more than the one byte left: the read returns 1 instead of waiting for the
    // rest.
    EXPECT_EQ(f.port.Read(buffer + 2, 256), 1u);
    EXPECT_EQ(buffer[0], 0x00);
    EXPECT_EQ(buffer[1], 0xD0);
    EXPECT_EQ(buffer[2], 0xFF);
}

TEST(CRS232, ReconfigureAndPurgeDiscardWhatWasReceived)
{
    Fixture f;
    f.port.Open(3, 9600, 'N', 8, 1);
    f.driver.line.received = {1, 2, 3};
    EXPECT_EQ(f.port.Reconfigure(38400, 'N', '8'), 1);
    EXPECT_EQ(f.port.BytesWaiting(), 0u);
    // A fresh byte, since Reconfigure has already emptied the input and PurgeInput needs something
    // of its own to discard.
    f.driver.line.received = {4};
    EXPECT_EQ(f.port.PurgeInput(), 1);
    EXPECT_EQ(f.port.BytesWaiting(), 0u);
}

TEST(CRS232, WritesLeaveInOrder)
{
    Fixture f;
    f.port.Open(3, 9600, 'N', 8, 1);
    f.driver.line.log.clear();
    // The leading zero shows that Write goes by the count and does not stop at a terminator.
    const uint8_t frame[] = {0x00, 0x01, 0xFF};
    f.port.WriteByte(0xC0);
    f.port.Write(frame, 3);
    f.port.Write(frame, -1);
    f.port.WriteString("");
    // Two bytes go out: the carriage return is sent, the terminating zero is not.
    f.port.WriteString("V\r");
    const std::vector<uint8_t> sent = {0xC0, 0x00, 0x01, 0xFF, 'V', '\r'};
    EXPECT_EQ(f.driver.line.sent, sent);
    const std::vector<std::string> log = {"write 1", "write 3", "write 0", "write 2"};
    EXPECT_EQ(f.driver.line.log, log) << "a negative count sends nothing; an empty text writes 0 bytes";
}

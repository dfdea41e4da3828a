// CRS232 over the system's serial driver and a real pseudo-terminal, on Linux
// directly and on Windows under Wine. Real time, generous limits, no speed asserted.
// A pty keeps the speed and stop bits it is given but always reports 8 data bits
// and no parity (the kernel's pty driver forces them), so those two are checked
// on the termios mapping itself (TermiosSettingsTest) rather than here.
#include <gtest/gtest.h>

#include <vector>

#include "serial/SystemClock.h"
#include "tests/serial/line/FarEnd.h"

namespace {

class SerialLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        m_End = FarEnd::Create(why);
        if (!m_End)
            GTEST_SKIP() << why;
    }

    int OpenPort(int speed = 9600, char parity = 'N', int bits = 8, int stop = 1)
    {
        return m_Port.Open(m_End->Port(), speed, parity, bits, stop);
    }

    // Waits (real time, at most 5 s) until `count` bytes are waiting.
    uint32_t WaitFor(uint32_t count)
    {
        const uint32_t start = m_Clock.GetTickCount();
        while (m_Port.BytesWaiting() < count && m_Clock.GetTickCount() - start < 5000)
            m_Clock.Pause(1);
        return m_Port.BytesWaiting();
    }

    static std::vector<uint8_t> AllByteValues()
    {
        std::vector<uint8_t> bytes(256);
        for (int i = 0; i < 256; ++i)
            bytes[size_t(i)] = uint8_t(i);
        return bytes;
    }

    // CRS232 is bound to its driver when it is made, before SetUp has the far end
    // and with it the driver that reaches the line.
    class FarEndDriver final : public ISerialDriver {
    public:
        explicit FarEndDriver(const std::unique_ptr<FarEnd>& end) : m_End(end) {}
        std::unique_ptr<ISerialDevice> Open(int portNumber) override { return m_End->Driver().Open(portNumber); }
        OpenFailure LastOpenFailure() const override { return m_End->Driver().LastOpenFailure(); }

    private:
        const std::unique_ptr<FarEnd>& m_End;
    };

    SystemClock m_Clock;
    std::unique_ptr<FarEnd> m_End;
    FarEndDriver m_Driver{m_End};
    CRS232 m_Port{m_Driver};
};

}  // namespace

TEST_F(SerialLine, OpenSettingsReachTheLine)
{
    struct Case {
        int speed;
        char parity;
        int bits;
        int stop;
        SeenSettings seen;
    };
    const Case cases[] = {
        {9600, 'N', 8, 1, {9600, 8, 'N', 1, true}},
        {19200, 'E', 7, 2, {19200, 7, 'E', 2, true}},
        {1200, 'O', 8, 1, {1200, 8, 'O', 1, true}},
        {4800, 'M', 8, 1, {4800, 8, 'M', 1, true}},
        {2400, 'S', 8, 3, {2400, 8, 'S', 1, true}},
        {115200, 'N', 8, 2, {115200, 8, 'N', 2, true}},
        {12345, 'e', 8, 0, {9600, 8, 'N', 1, true}},
        {300, 'N', 8, 1, {300, 8, 'N', 1, true}},
    };
    for (const Case& c : cases) {
        ASSERT_NE(OpenPort(c.speed, c.parity, c.bits, c.stop), 0) << c.speed;
        SeenSettings seen;
        ASSERT_TRUE(m_End->Observe(m_Port, seen)) << c.speed;
        EXPECT_EQ(seen.speed, c.seen.speed) << c.speed;
        EXPECT_EQ(seen.stopBits, c.seen.stopBits) << c.speed;
        EXPECT_TRUE(seen.raw) << c.speed;
        m_Port.Close();
    }
}

TEST_F(SerialLine, ReconfigureChangesSpeedParityAndBitsOnly)
{
    ASSERT_NE(OpenPort(9600, 'N', 8, 2), 0);
    struct Case {
        int speed;
        char parity;
        char bits;
        SeenSettings seen;
    };
    const Case cases[] = {
        {19200, 'N', '8', {19200, 8, 'N', 2, true}},
        {38400, 'M', '7', {38400, 7, 'N', 2, true}},
        {14400, 'E', '8', {9600, 8, 'E', 2, true}},
        {600, 'O', '8', {9600, 8, 'O', 2, true}},
        {38400, 'N', '8', {38400, 8, 'N', 2, true}},
    };
    for (const Case& c : cases) {
        m_Port.Reconfigure(c.speed, c.parity, c.bits);
        SeenSettings seen;
        ASSERT_TRUE(m_End->Observe(m_Port, seen));
        EXPECT_EQ(seen.speed, c.seen.speed) << c.speed;
        EXPECT_EQ(seen.stopBits, 2) << "kept from Open";
        EXPECT_TRUE(seen.raw);
    }
    EXPECT_EQ(m_Port.GetPort(), m_End->Port());
}

TEST_F(SerialLine, ReadsTakeOnlyWhatIsWaiting)
{
    ASSERT_NE(OpenPort(), 0);
    uint8_t buffer[256] = {};
    EXPECT_EQ(m_Port.Read(buffer, 256), 0u) << "nothing waiting: back at once with nothing";

    m_End->Send(m_Port, {0xD0, 0x00, 0x0D});
    ASSERT_EQ(WaitFor(3), 3u);
    EXPECT_EQ(m_Port.Read(buffer, 0), 0u);
    EXPECT_EQ(m_Port.BytesWaiting(), 3u);
    EXPECT_EQ(m_Port.Read(buffer, 256), 3u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 3), (std::vector<uint8_t>{0xD0, 0x00, 0x0D}));
    EXPECT_EQ(m_Port.Read(buffer, 256), 0u);
}

TEST_F(SerialLine, EveryByteValuePassesBothWays)
{
    ASSERT_NE(OpenPort(), 0);
    const std::vector<uint8_t> all = AllByteValues();
    EXPECT_EQ(m_End->Capture(m_Port, all.size(), [&] { m_Port.Write(all.data(), int(all.size())); }), all);

    m_End->Send(m_Port, all);
    ASSERT_EQ(WaitFor(256), 256u);
    std::vector<uint8_t> got(300);
    got.resize(m_Port.Read(got.data(), uint32_t(got.size())));
    EXPECT_EQ(got, all);

    const std::vector<uint8_t> mixed = {0xC0, 'V', '\r', '\n', 0x00};
    EXPECT_EQ(m_End->Capture(m_Port, mixed.size(), [&] {
        m_Port.WriteByte(0xC0);
        m_Port.WriteString("");
        m_Port.WriteString("V\r\n");
        m_Port.Write(mixed.data() + 4, 1);
    }), mixed) << "writes leave in order";
}

TEST_F(SerialLine, BytesReceivedBeforeAReconfigureOrPurgeAreGone)
{
    ASSERT_NE(OpenPort(), 0);
    m_End->Send(m_Port, {1, 2, 3, 4, 5});
    ASSERT_EQ(WaitFor(5), 5u);
    m_Port.Reconfigure(38400, 'N', '8');
    EXPECT_EQ(m_Port.BytesWaiting(), 0u);
    uint8_t buffer[16];
    EXPECT_EQ(m_Port.Read(buffer, sizeof buffer), 0u);

    m_End->Send(m_Port, {6, 7});
    ASSERT_EQ(WaitFor(2), 2u);
    m_Port.PurgeInput();
    EXPECT_EQ(m_Port.BytesWaiting(), 0u);

    m_End->Send(m_Port, {8});
    ASSERT_EQ(WaitFor(1), 1u);
    ASSERT_EQ(m_Port.Read(buffer, sizeof buffer), 1u);
    EXPECT_EQ(buffer[0], 8) << "what arrives after the purge is kept";
}

TEST_F(SerialLine, CloseTwiceAndReopen)
{
    ASSERT_NE(OpenPort(), 0);
    m_Port.Close();
    m_Port.Close();
    EXPECT_EQ(m_Port.GetPort(), -1);
    ASSERT_NE(OpenPort(), 0) << "the port can be opened again";
    EXPECT_EQ(m_Port.GetPort(), m_End->Port());
    EXPECT_EQ(m_Port.Open(m_End->Port() + 1, 9600, 'N', 8, 1), 0) << "no device behind that number";
    EXPECT_EQ(m_Port.GetPort(), -1);
    EXPECT_NE(OpenPort(), 0);
}

TEST_F(SerialLine, WaitForInputReturnsOnInputAndLeavesItWaiting)
{
    ASSERT_NE(OpenPort(38400), 0);
    constexpr uint32_t kLongMs = 30000;  // far beyond any byte's way: a return before it is the byte's doing
    uint8_t buffer[16] = {};

    // Nothing comes: the whole time passes, and nothing is there.
    uint32_t start = m_Clock.GetTickCount();
    m_Port.WaitForInput(300);
    EXPECT_GE(m_Clock.GetTickCount() - start, 300u);
    EXPECT_EQ(m_Port.BytesWaiting(), 0u);

    // Bytes that arrive during the wait end it and stay, in order, for the reads.
    m_End->SendLater(m_Port, {0x41, 0x42}, 200);
    start = m_Clock.GetTickCount();
    m_Port.WaitForInput(kLongMs);
    EXPECT_LT(m_Clock.GetTickCount() - start, kLongMs);
    ASSERT_EQ(WaitFor(2), 2u);
    EXPECT_EQ(m_Port.Read(buffer, 1), 1u);
    EXPECT_EQ(buffer[0], 0x41);
    EXPECT_EQ(m_Port.Read(buffer, sizeof buffer), 1u);
    EXPECT_EQ(buffer[0], 0x42);

    // A byte already waiting: back at once, the byte still there.
    m_End->Send(m_Port, {0x43});
    ASSERT_EQ(WaitFor(1), 1u);
    start = m_Clock.GetTickCount();
    m_Port.WaitForInput(kLongMs);
    EXPECT_LT(m_Clock.GetTickCount() - start, kLongMs);
    EXPECT_EQ(m_Port.BytesWaiting(), 1u);
    EXPECT_EQ(m_Port.Read(buffer, sizeof buffer), 1u);
    EXPECT_EQ(buffer[0], 0x43);

    // A purge also drops what a wait has seen.
    m_End->SendLater(m_Port, {0x44}, 100);
    m_Port.WaitForInput(kLongMs);
    ASSERT_EQ(WaitFor(1), 1u);
    m_Port.PurgeInput();
    EXPECT_EQ(m_Port.BytesWaiting(), 0u);
    EXPECT_EQ(m_Port.Read(buffer, sizeof buffer), 0u);

    // Closed: nothing to wait on.
    m_Port.Close();
    start = m_Clock.GetTickCount();
    m_Port.WaitForInput(kLongMs);
    EXPECT_LT(m_Clock.GetTickCount() - start, kLongMs);
}

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "serial/CRS232.h"
#include "serial/SystemSerialDriver.h"

namespace {

// A pty mapped as COM5 in a private port map.
class MappedPty : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(openpty(&m_Master, &m_Slave, nullptr, nullptr, nullptr), 0);
        char dir[] = "/tmp/kv73-excl-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_Dir = dir;
        m_Device = ttyname(m_Slave);
        ASSERT_EQ(symlink(m_Device.c_str(), (m_Dir + "/COM5").c_str()), 0);
        setenv("KV73_PORT_MAP", dir, 1);
    }
    void TearDown() override
    {
        unsetenv("KV73_PORT_MAP");
        unlink((m_Dir + "/COM5").c_str());
        rmdir(m_Dir.c_str());
        close(m_Slave);
        close(m_Master);
    }

    int m_Master = -1, m_Slave = -1;
    std::string m_Dir, m_Device;
    SystemSerialDriver m_Driver;
};

}  // namespace

TEST_F(MappedPty, SecondOpenIsRefusedUntilTheFirstCloses)
{
    CRS232 first(m_Driver), second(m_Driver);
    ASSERT_NE(first.Open(5, 9600, 'N', 8, 1), 0);
    EXPECT_EQ(second.Open(5, 9600, 'N', 8, 1), 0);
    EXPECT_EQ(second.GetPort(), -1);

    // Another program that opens the device by its own name does not get the lock either.
    const int other = open(m_Device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (other >= 0) {  // root passes TIOCEXCL; the lock still holds
        EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
        close(other);
    }

    first.Close();
    EXPECT_NE(second.Open(5, 9600, 'N', 8, 1), 0) << "free again once closed";
    EXPECT_EQ(first.Open(5, 9600, 'N', 8, 1), 0);
}

TEST_F(MappedPty, UnusualSpeedIsSetThroughTheKernelInterface)
{
    CRS232 port(m_Driver);
    ASSERT_NE(port.Open(5, 14400, 'N', 8, 1), 0);
    termios tio{};
    ASSERT_EQ(tcgetattr(m_Master, &tio), 0);
    EXPECT_NE(cfgetospeed(&tio), B9600) << "not silently left at another standard speed";
    port.Reconfigure(38400, 'N', '8');
    ASSERT_EQ(tcgetattr(m_Master, &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), B38400);
}

// Far more than the pty buffers hold: the write goes on through short writes and
// a full buffer until every byte has left, in order.
TEST_F(MappedPty, LargeWriteArrivesWhole)
{
    CRS232 port(m_Driver);
    ASSERT_NE(port.Open(5, 38400, 'N', 8, 1), 0);
    std::vector<uint8_t> sent(200000);
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = uint8_t(i * 7 + i / 256);
    std::vector<uint8_t> got;
    std::thread reader([&] {
        while (got.size() < sent.size()) {
            pollfd p{m_Master, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0)
                return;
            uint8_t buffer[4096];
            const ssize_t n = read(m_Master, buffer, sizeof buffer);
            if (n <= 0)
                return;
            got.insert(got.end(), buffer, buffer + n);
        }
    });
    port.Write(sent.data(), int(sent.size()));
    reader.join();
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
}

// Runs `calls` on a thread of its own and waits for it far longer than any of its
// bounds; a call that hangs ends the test program instead of the whole suite.
void FinishesOrAbort(const char* what, std::function<void()> calls)
{
    std::promise<void> finished;
    std::future<void> done = finished.get_future();
    std::thread([&calls, &finished] {
        calls();
        finished.set_value();
    }).detach();
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fprintf(stderr, "%s: a call on the serial line never returned\n", what);
        std::_Exit(1);
    }
}

// A device that stops taking bytes: the write gives up with what was taken, and a
// settings change and the close return instead of waiting for the queue to empty.
TEST_F(MappedPty, StuckDeviceLetsEveryCallReturn)
{
    struct Case {
        const char* name;
        bool stopOutput;  // output stopped (XOFF-like) rather than a reader that went away
        size_t bytes;
    };
    const Case cases[] = {
        {"nobody reads the other end", false, 200000},
        {"output stopped", true, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ISerialDevice> device = m_Driver.Open(5);
        ASSERT_NE(device, nullptr);
        if (c.stopOutput) {
            ASSERT_EQ(tcflow(m_Slave, TCOOFF), 0);
        }
        const std::vector<uint8_t> bytes(c.bytes, 0x5A);
        uint32_t taken = 0;
        bool applied = false;
        LineSettings settings;
        settings.BaudRate = 38400;
        FinishesOrAbort(c.name, [&] {
            taken = device->Write(bytes.data(), uint32_t(bytes.size()));
            applied = device->ApplySettings(settings);
            device.reset();
        });
        if (c.stopOutput) {
            EXPECT_EQ(taken, 0u);
        } else {
            EXPECT_GT(taken, 0u) << "what fitted was taken";
        }
        EXPECT_LT(taken, bytes.size());
        EXPECT_TRUE(applied);
        EXPECT_EQ(device, nullptr);
        if (c.stopOutput) {
            ASSERT_EQ(tcflow(m_Slave, TCOON), 0);
        }
        tcflush(m_Master, TCIFLUSH);
    }
}

// Writes return before the bytes have left; the close still lets them reach a
// reader that takes them only afterwards.
TEST_F(MappedPty, BytesWrittenJustBeforeTheCloseStillArrive)
{
    CRS232 port(m_Driver);
    ASSERT_NE(port.Open(5, 9600, 'N', 8, 1), 0);
    port.Reconfigure(38400, 'N', '8');
    port.WriteString("end");
    port.WriteByte(0xFF);
    port.Close();
    char got[16] = {};
    pollfd p{m_Master, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    ASSERT_EQ(read(m_Master, got, sizeof got), 4);
    EXPECT_EQ(std::string(got, 4), "end\xFF");
}

TEST(SystemSerialDriver, UnmappedNumberDoesNotOpen)
{
    char dir[] = "/tmp/kv73-none-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    setenv("KV73_PORT_MAP", dir, 1);
    SystemSerialDriver driver;
    CRS232 port(driver);
    EXPECT_EQ(port.Open(3, 9600, 'N', 8, 1), 0);
    // A map entry that names a regular file is no serial device.
    const std::string file = std::string(dir) + "/plain";
    close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    ASSERT_EQ(symlink(file.c_str(), (std::string(dir) + "/COM3").c_str()), 0);
    EXPECT_EQ(port.Open(3, 9600, 'N', 8, 1), 0);
    unlink((std::string(dir) + "/COM3").c_str());
    unlink(file.c_str());
    rmdir(dir);
    unsetenv("KV73_PORT_MAP");
}

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "serial/CRS232.h"
#include "serial/posix/OpenError.h"
#include "serial/posix/SystemSerialDriver.h"
#include "tests/doubles/ScratchDir.h"
#include "tests/serial/posix/Ptys.h"

namespace {

// A pty mapped as COM5 in a private port map.
class MappedPty : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(openpty(&m_Master, &m_Slave, nullptr, nullptr, nullptr), 0);
        m_Device = ttyname(m_Slave);
        m_Map.Link("COM5", m_Device);
        m_Driver = std::make_unique<SystemSerialDriver>(m_Map.Root());
    }
    void TearDown() override
    {
        close(m_Slave);
        close(m_Master);
    }

    int m_Master = -1, m_Slave = -1;
    ScratchDir m_Map;
    std::string m_Device;
    std::unique_ptr<SystemSerialDriver> m_Driver;
};

}  // namespace

TEST_F(MappedPty, SecondOpenIsRefusedUntilTheFirstCloses)
{
    CRS232 first(*m_Driver), second(*m_Driver);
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

// TIOCEXCL keeps out other users but not root: the port is refused all the same,
// and the other program's flag is left as it was.
TEST_F(MappedPty, DeviceHeldExclusivelyByAnotherProgramIsRefusedAndKeepsItsFlag)
{
    ASSERT_EQ(ioctl(m_Slave, TIOCEXCL), 0);  // the fixture's descriptor stands for the other program
    {
        CRS232 port(*m_Driver);
        EXPECT_EQ(port.Open(5, 9600, 'N', 8, 1), 0);
        EXPECT_EQ(port.LastOpenFailure(), (OpenFailure{OpenFailureKind::InUse, m_Device, ""}));
    }
    int held = 0;
    ASSERT_EQ(ioctl(m_Slave, TIOCGEXCL, &held), 0);
    EXPECT_EQ(held, 1);

    ASSERT_EQ(ioctl(m_Slave, TIOCNXCL), 0);  // it lets go
    CRS232 port(*m_Driver);
    ASSERT_NE(port.Open(5, 9600, 'N', 8, 1), 0);
    ASSERT_EQ(ioctl(m_Slave, TIOCGEXCL, &held), 0);
    EXPECT_EQ(held, 1) << "ours while open";
    port.Close();
    ASSERT_EQ(ioctl(m_Slave, TIOCGEXCL, &held), 0);
    EXPECT_EQ(held, 0) << "and given up on closing";
}

TEST_F(MappedPty, UnusualSpeedIsSetThroughTheKernelInterface)
{
    CRS232 port(*m_Driver);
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
    CRS232 port(*m_Driver);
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
        std::unique_ptr<ISerialDevice> device = m_Driver->Open(5);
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
    CRS232 port(*m_Driver);
    ASSERT_NE(port.Open(5, 9600, 'N', 8, 1), 0);
    port.Reconfigure(38400, 'N', '8');
    port.WriteString("end");
    port.WriteByte(0xFF);
    port.Close();
    // The two writes may reach the far end in two pieces.
    std::string got;
    while (got.size() < 4) {
        pollfd p{m_Master, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1) << "only " << got.size() << " bytes arrived";
        char chunk[16];
        const ssize_t n = read(m_Master, chunk, sizeof chunk);
        ASSERT_GT(n, 0);
        got.append(chunk, size_t(n));
    }
    EXPECT_EQ(got, "end\xFF");
}

TEST(SystemSerialDriver, UnmappedNumberDoesNotOpen)
{
    const ScratchDir map;
    SystemSerialDriver driver(map.Root());
    CRS232 port(driver);
    EXPECT_EQ(port.Open(3, 9600, 'N', 8, 1), 0);
    // A map entry that names a regular file is no serial device.
    map.Write("plain");
    map.Link("COM3", map.PathOf("plain"));
    EXPECT_EQ(port.Open(3, 9600, 'N', 8, 1), 0);
}

// Why a mapped COM number does not open, for the second line of the box.
TEST(SystemSerialDriver, ReportsWhyAPortCannotBeOpened)
{
    Ptys ptys;
    const std::string locked = ptys.Slave();
    ASSERT_FALSE(locked.empty());
    const int holder = open(locked.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);  // another program's lock, without TIOCEXCL

    struct Case {
        const char* what;
        std::string target;  // empty: no entry for COM3
        OpenFailure cause;
    };
    ScratchDir tree;
    tree.Write("plain");
    const std::vector<Case> cases = {
        {"no map entry", "", {OpenFailureKind::Missing, "", ""}},
        {"dangling link", tree.PathOf("gone"), {OpenFailureKind::Missing, tree.PathOf("gone"), ""}},
        {"/dev/null", "/dev/null", {OpenFailureKind::NotSerial, "/dev/null", ""}},
        {"regular file", tree.PathOf("plain"), {OpenFailureKind::NotSerial, tree.PathOf("plain"), ""}},
        {"locked by another program", locked, {OpenFailureKind::InUse, locked, ""}},
    };
    for (const Case& c : cases) {
        tree.MakeDir("map");
        tree.Remove("map/COM3");
        if (!c.target.empty())
            tree.Link("map/COM3", c.target);
        SystemSerialDriver driver(tree.PathOf("map"));
        CRS232 port(driver);
        EXPECT_EQ(port.Open(3, 9600, 'N', 8, 1), 0) << c.what;
        EXPECT_EQ(port.LastOpenFailure(), c.cause) << c.what;
    }
    close(holder);
}

// A device of the group dialout, mode 0660, opened by a user outside that group.
// Needs root to hand the pty to the group and to become that user.
TEST(SystemSerialDriver, NamesTheGroupThatMayUseTheDevice)
{
    const group* dialout = getgrnam("dialout");
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || !dialout || !nobody)
        GTEST_SKIP() << "needs root, a group dialout and a user nobody";
    const gid_t dialoutGid = dialout->gr_gid;
    const uid_t nobodyUid = nobody->pw_uid;
    const gid_t nobodyGid = nobody->pw_gid;

    Ptys ptys;
    const std::string device = ptys.Slave();
    ASSERT_EQ(chown(device.c_str(), 0, dialoutGid), 0);
    ASSERT_EQ(chmod(device.c_str(), 0660), 0);
    ScratchDir tree;
    tree.Link("map/COM4", device);
    chmod(tree.Root().c_str(), 0755);  // nobody reads the map
    chmod(tree.PathOf("map").c_str(), 0755);

    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        std::string answer = "no drop";
        if (setgroups(0, nullptr) == 0 && setresgid(nobodyGid, nobodyGid, nobodyGid) == 0 &&
            setresuid(nobodyUid, nobodyUid, nobodyUid) == 0) {
            SystemSerialDriver driver(tree.PathOf("map"));
            CRS232 port(driver);
            const bool opened = port.Open(4, 9600, 'N', 8, 1) != 0;
            const OpenFailure& f = port.LastOpenFailure();
            answer = opened ? "opened" : std::to_string(int(f.kind)) + " " + f.device + " " + f.group;
        }
        (void)!write(report[1], answer.data(), answer.size());
        _exit(0);
    }
    close(report[1]);
    std::string answer;
    char buffer[512];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, size_t(n));
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(answer, std::to_string(int(OpenFailureKind::NoPermission)) + " " + device + " dialout");
}

TEST(OpenFailureFromErrno, MapsTheSystemsErrorsToCauses)
{
    ScratchDir tree;
    tree.Write("node");
    const group* own = getgrgid(getegid());
    const std::string ownGroup = own ? own->gr_name : "";
    struct Case {
        int error;
        OpenFailureKind kind;
        std::string group;
    };
    const std::vector<Case> cases = {
        {EACCES, OpenFailureKind::NoPermission, ownGroup}, {EPERM, OpenFailureKind::NoPermission, ownGroup},
        {EBUSY, OpenFailureKind::InUse, ""},               {EWOULDBLOCK, OpenFailureKind::InUse, ""},
        {ENOENT, OpenFailureKind::Missing, ""},            {ENODEV, OpenFailureKind::Missing, ""},
        {ENXIO, OpenFailureKind::Missing, ""},             {ENOTTY, OpenFailureKind::NotSerial, ""},
        {EIO, OpenFailureKind::Unknown, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OpenFailureFromErrno(c.error, tree.PathOf("node")), (OpenFailure{c.kind, tree.PathOf("node"), c.group}))
            << c.error;
}

// A line whose other end has gone stays "ready" without input: a wait on it
// returns at once and the device says it has gone, so that its caller ends the
// run now instead of when the answer's limit runs out.
TEST_F(MappedPty, WaitForInputOnALineThatHasGoneReturnsAndSaysSo)
{
    std::unique_ptr<ISerialDevice> device = m_Driver->Open(5);
    ASSERT_NE(device, nullptr);
    close(m_Master);
    m_Master = -1;
    const auto start = std::chrono::steady_clock::now();
    device->WaitForInput(3000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_EQ(device->BytesWaiting(), 0u);
    EXPECT_TRUE(device->Gone());
}

// The end of an update is told only once its last bytes have left: a working line
// drains, one whose other end has gone (a pulled adapter's hang-up) does not, and
// says it has gone; neither waits for the limit, and the close lets go at once.
TEST_F(MappedPty, DrainAndGoneTellALineThatHasGoneFromAWorkingOne)
{
    using Clock = std::chrono::steady_clock;
    std::unique_ptr<ISerialDevice> device = m_Driver->Open(5);
    ASSERT_NE(device, nullptr);
    const uint8_t marker[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(device->Write(marker, 4), 4u);
    auto start = Clock::now();
    EXPECT_TRUE(device->Drain(3000));
    EXPECT_FALSE(device->Gone());
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000));

    close(m_Master);
    m_Master = -1;
    EXPECT_TRUE(device->Gone());
    EXPECT_EQ(device->Write(marker, 1), 0u);
    start = Clock::now();
    EXPECT_FALSE(device->Drain(3000));
    EXPECT_TRUE(device->Gone()) << "for good";
    device.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000));
}

#include <gtest/gtest.h>

#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "serial/SystemPeerNotices.h"
#include "serial/posix/PeerChannel.h"
#include "serial/posix/SystemSerialDriver.h"
#include "tests/doubles/ScratchDir.h"
#include "tests/serial/DialogFixture.h"

namespace {

// Waits (real time, at most 5 s) until `path` contains `line` as a whole line (or
// several lines in a row, when `line` holds newlines).
bool WaitForLine(const std::string& path, const std::string& line)
{
    for (int i = 0; i < 500; ++i) {
        if (("\n" + ReadWholeFile(path)).find("\n" + line + "\n") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Runs `work` on a thread. Should it still wait after 5 s, on a FIFO say, the FIFO's
// other end is opened and closed at once to free it, and the result is false: the
// test then fails instead of hanging for good.
bool ReturnsWithoutHanging(const std::function<void()>& work, const std::string& fifo, int otherEnd)
{
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    void (*const pipeHandler)(int) = signal(SIGPIPE, SIG_IGN);  // a writer freed so finds no reader
    std::thread runner([&] {
        work();
        done.set_value();
    });
    const bool returned = finished.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!returned) {
        const int fd = open(fifo.c_str(), otherEnd | O_NONBLOCK);
        if (fd >= 0)
            close(fd);
    }
    runner.join();
    signal(SIGPIPE, pipeHandler);
    return returned;
}

// A datagram socket bound at `path`, as a running instance holds it.
int BindAt(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One serial test program instance (tools/serialtest-peer), stopped at the end.
class PeerProcess {
public:
    PeerProcess(const std::string& title, const std::string& log, int port = -1)
    {
        m_Pid = fork();
        if (m_Pid == 0) {
            const std::string portText = std::to_string(port);
            execl(KV73_PEER_TOOL, KV73_PEER_TOOL, "--title", title.c_str(), "--log", log.c_str(), "--port",
                  portText.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~PeerProcess()
    {
        if (m_Pid > 0) {
            kill(m_Pid, SIGTERM);
            waitpid(m_Pid, nullptr, 0);
        }
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

private:
    pid_t m_Pid = -1;
};

class PeerChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Dir = m_Tree.PathOf("peers");
        setenv("KV73_PEER_DIR", m_Dir.c_str(), 1);
    }
    void TearDown() override { unsetenv("KV73_PEER_DIR"); }

    ScratchDir m_Tree;
    std::string m_Dir;
};

}  // namespace

// The updater borrows COM7 from a running serial test program and gives it back.
TEST_F(PeerChannel, RoundTripWithTheSerialTestProgram)
{
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    m_Tree.Link("ports/COM7", ttyname(slave));
    // The serial test program finds COM7 through the map the way a user's program does.
    setenv("KV73_PORT_MAP", m_Tree.PathOf("ports").c_str(), 1);
    const std::string holderLog = m_Tree.PathOf("holder.log");
    const std::string otherLog = m_Tree.PathOf("other.log");
    {
        PeerProcess holder("Halvex Serial Test Program - COM7", holderLog, 7);
        PeerProcess other("Halvex Serial Test", otherLog);  // not one of the expected titles
        ASSERT_TRUE(WaitForLine(holderLog, "ready"));
        ASSERT_TRUE(WaitForLine(otherLog, "ready"));
        ASSERT_TRUE(WaitForLine(holderLog, "open 7"));

        DialogFixture f;
        SystemSerialDriver driver(m_Tree.PathOf("ports"));
        SystemPeerNotices peers;
        CVELT_UpdateDlg dlg(UpdateDlgServices{f.host, f.clock, f.settings, f.files, driver, f.ports, peers}, 255);
        ASSERT_EQ(dlg.m_Serial.Open(7, 9600, 'N', 8, 1), 0) << "held by the serial test program";

        dlg.BorrowPort(7);
        EXPECT_EQ(dlg.m_LentPort, 7);
        EXPECT_EQ(f.clock.pauses, std::vector<uint32_t>{1000});
        ASSERT_TRUE(WaitForLine(holderLog, "release 7"));
        EXPECT_NE(dlg.m_Serial.Open(7, 9600, 'N', 8, 1), 0) << "released";

        dlg.ReleaseLink();
        EXPECT_EQ(dlg.m_LentPort, -1);
        ASSERT_TRUE(WaitForLine(holderLog, "reclaim 7"));
        // The first "open 7" is already there; wait for the one after the reclaim.
        EXPECT_TRUE(WaitForLine(holderLog, "reclaim 7\nopen 7")) << "the serial test program holds it again";
        EXPECT_EQ(ReadWholeFile(holderLog), "open 7\nready\nrelease 7\nreclaim 7\nopen 7\n");
        EXPECT_EQ(ReadWholeFile(otherLog), "ready\n");
    }
    // Both instances have ended and cleaned up: nothing is listed, nothing is lent.
    DialogFixture f;
    SystemPeerNotices peers;
    CVELT_UpdateDlg dlg(UpdateDlgServices{f.host, f.clock, f.settings, f.files, f.serial, f.ports, peers}, 255);
    EXPECT_TRUE(peers.ListWindows().empty());
    dlg.BorrowPort(7);
    EXPECT_EQ(dlg.m_LentPort, -1);
    EXPECT_TRUE(f.clock.pauses.empty());
    unsetenv("KV73_PORT_MAP");
    close(slave);
    close(master);
}

TEST_F(PeerChannel, ListsLiveInstancesWithTheirTitles)
{
    peerchannel::Listener a;
    ASSERT_TRUE(a.Start(m_Dir, std::string(120, 'x')));
    EXPECT_FALSE(a.Start(m_Dir, "again")) << "one socket per listener";

    // A leftover of an instance that ended without cleaning up.
    const int stale = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string stalePath = m_Dir + "/1.sock";
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", stalePath.c_str());
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(stale);
    m_Tree.Write("peers/1.title", "Halvex Serial Test Program\n");
    EXPECT_FALSE(peerchannel::SendNotice(stalePath, PORT_RELEASE, 3));

    const auto instances = peerchannel::ListInstances(m_Dir);
    ASSERT_EQ(instances.size(), 1u);
    EXPECT_EQ(instances[0].title, std::string(99, 'x')) << "titles are cut to 99 characters";

    ASSERT_TRUE(peerchannel::SendNotice(instances[0].socketPath, PORT_RECLAIM, 12));
    unsigned kind = 0;
    long port = 0;
    ASSERT_TRUE(a.Receive(kind, port, 2000));
    EXPECT_EQ(kind, PORT_RECLAIM);
    EXPECT_EQ(port, 12);
    EXPECT_FALSE(a.Receive(kind, port, 0)) << "nothing more";
}

TEST_F(PeerChannel, RefusesADirectoryOthersCouldUse)
{
    ASSERT_TRUE(peerchannel::CheckDirectory(m_Dir, true));
    struct stat st {};
    ASSERT_EQ(stat(m_Dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    peerchannel::Listener listener;
    ASSERT_TRUE(listener.Start(m_Dir, "Halvex Serial Test Program"));
    for (mode_t mode : {0755, 0770, 0701}) {
        chmod(m_Dir.c_str(), mode);
        EXPECT_TRUE(peerchannel::ListInstances(m_Dir).empty()) << std::oct << mode;
        peerchannel::Listener other;
        EXPECT_FALSE(other.Start(m_Dir, "x")) << std::oct << mode;
    }
    chmod(m_Dir.c_str(), 0700);
    EXPECT_EQ(peerchannel::ListInstances(m_Dir).size(), 1u);

    m_Tree.Link("via-link", m_Dir);
    EXPECT_FALSE(peerchannel::CheckDirectory(m_Tree.PathOf("via-link"), false)) << "a link could lead anywhere";
    EXPECT_TRUE(peerchannel::ListInstances(m_Tree.PathOf("via-link")).empty());
    EXPECT_FALSE(peerchannel::CheckDirectory("", true));
}

// The peer folder is the user's own, but what sits in it is not to be trusted: a
// FIFO under a peer file's name must not hang the window. Titles are read only
// from regular files, and the listener makes its title file afresh.
TEST_F(PeerChannel, FilesThatAreNoRegularFilesAreNotWaitedOn)
{
    ASSERT_TRUE(peerchannel::CheckDirectory(m_Dir, true));
    std::vector<int> sockets;
    for (const char* name : {"/1.sock", "/2.sock", "/3.sock"}) {
        sockets.push_back(BindAt(m_Dir + name));
        ASSERT_GE(sockets.back(), 0);
    }
    ASSERT_EQ(mkfifo((m_Dir + "/1.title").c_str(), 0600), 0);
    m_Tree.MakeDir("peers/2.title");
    m_Tree.Write("peers/3.title", "Halvex LinkProbe\n");

    std::vector<peerchannel::Instance> instances;
    EXPECT_TRUE(ReturnsWithoutHanging([&] { instances = peerchannel::ListInstances(m_Dir); }, m_Dir + "/1.title",
                                      O_WRONLY));
    ASSERT_EQ(instances.size(), 3u);
    EXPECT_EQ(instances[0].title, "") << "a FIFO";
    EXPECT_EQ(instances[1].title, "") << "a directory";
    EXPECT_EQ(instances[2].title, "Halvex LinkProbe");
    m_Tree.Remove("peers/1.title");

    const std::string scratch = m_Dir + "/" + std::to_string(getpid()) + ".title.tmp";
    ASSERT_EQ(mkfifo(scratch.c_str(), 0600), 0);
    peerchannel::Listener listener;
    bool started = false;
    EXPECT_TRUE(ReturnsWithoutHanging([&] { started = listener.Start(m_Dir, "Halvex Serial Test Program"); },
                                      scratch, O_RDONLY));
    EXPECT_TRUE(started);
    bool listed = false;
    for (const peerchannel::Instance& instance : peerchannel::ListInstances(m_Dir))
        listed = listed || instance.title == "Halvex Serial Test Program";
    EXPECT_TRUE(listed);
    for (int fd : sockets)
        close(fd);
}

// The processes that hold a port, read from a fake /proc and from the real one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "serial/posix/PortHolders.h"
#include "tests/doubles/ScratchDir.h"
#include "tests/serial/posix/Ptys.h"

namespace {

// Checks which processes ProcessesHolding names for a port and how HoldersText words them. The
// first test builds a /proc in a scratch folder, where each numbered folder stands for one case
// and ptys serve as the ports. The second forks a child that opens a pty and looks for it in the
// system's own /proc.
TEST(PortHolders, NamesEachProcessThatHasTheDeviceOpen)
{
    ScratchDir tree;
    Ptys ptys;
    const std::string port = ptys.Slave();
    const std::string other = ptys.Slave();
    ASSERT_FALSE(other.empty());
    tree.Link("dev/serial/by-id/usb-FTDI_A10K3XYZ-if00-port0", port);
    tree.Write("proc/812/comm", "ModemManager\n");
    tree.Link("proc/812/fd/0", "/dev/null");
    tree.Link("proc/812/fd/9", port);
    tree.Write("proc/1207/comm", "screen\n");
    tree.Link("proc/1207/fd/4", tree.PathOf("dev/serial/by-id/usb-FTDI_A10K3XYZ-if00-port0"));  // by another name
    tree.Write("proc/1300/comm", "minicom\n");
    tree.Link("proc/1300/fd/3", other);  // another port
    tree.Write("proc/1301/comm", "gone\n");
    tree.Link("proc/1301/fd/3", tree.PathOf("nothing"));
    tree.Write("proc/1400/comm", "kv73-flash\n");  // the asking process itself
    tree.Link("proc/1400/fd/5", port);
    tree.MakeDir("proc/1500");  // no fd folder to read: passed over
    tree.Write("proc/1500/comm", "secret\n");
    tree.Link("proc/self", tree.PathOf("proc/1400"));
    tree.Write("proc/uptime", "1.0 1.0\n");

    // Only 812 and 1207 remain: 1400 is left out by the third argument, and the others do not lead
    // to this port. The order is by number; sorted as text, 1207 would come before 812.
    const std::vector<PortHolder> holders = ProcessesHolding(tree.PathOf("proc"), port, 1400);
    ASSERT_EQ(2u, holders.size());
    EXPECT_EQ(812, holders[0].pid);
    EXPECT_EQ("ModemManager", holders[0].name);
    EXPECT_EQ("ModemManager (pid 812), screen (pid 1207)", HoldersText(holders));
    EXPECT_EQ(holders.size(),
              ProcessesHolding(tree.PathOf("proc"), tree.PathOf("dev/serial/by-id/usb-FTDI_A10K3XYZ-if00-port0"), 1400)
                  .size());
    // A port path that leads nowhere and a missing proc folder both give an empty list.
    EXPECT_TRUE(ProcessesHolding(tree.PathOf("proc"), tree.PathOf("nothing"), 1400).empty());
    EXPECT_TRUE(ProcessesHolding(tree.PathOf("noproc"), port, 1400).empty());
    EXPECT_EQ("", HoldersText({}));
}

// The real /proc: a child that holds a pty is named; this process is not.
TEST(PortHolders, FindsAChildOnTheRealProc)
{
    Ptys ptys;
    const std::string port = ptys.Slave();
    ASSERT_FALSE(port.empty());
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(port.c_str(), O_RDWR | O_NOCTTY);
        (void)!write(ready[1], fd >= 0 ? "y" : "n", 1);
        pause();
        _exit(0);
    }
    char answer = 0;
    // Blocks until the child has tried its open, so the search cannot run too early.
    ASSERT_EQ(1, read(ready[0], &answer, 1));
    const std::vector<PortHolder> holders = ProcessesHolding("/proc", port, long(getpid()));
    // The child sits in pause until killed, so it is ended and reaped before the checks below,
    // where a failed ASSERT would leave the test at once.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    ASSERT_EQ('y', answer);
    ASSERT_EQ(1u, holders.size());
    EXPECT_EQ(long(child), holders[0].pid);
}

}  // namespace

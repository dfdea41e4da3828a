// The terminal program's Linux system on real files and pseudo-terminals: how it
// tells devices apart, its page image folders and its port map folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "serial/SystemClock.h"
#include "tests/doubles/MemorySettings.h"
#include "tests/doubles/ScratchDir.h"
#include "tests/serial/posix/Ptys.h"
#include "ui/terminal/posix/PosixTerminal.h"

namespace {

class PosixTerminalTest : public ::testing::Test {
protected:
    PosixTerminalTest()
    {
        dir.MakeDir("ports");
        dir.MakeDir("tmp");
    }
    std::string Link(int port) const { return dir.PathOf("ports/COM" + std::to_string(port)); }
    // COM`port` linked to `device`, the link made beside it and renamed over it, as a replug does.
    void LinkPort(int port, const std::string& device) const
    {
        const std::string fresh = Link(port) + ".new";
        std::filesystem::create_symlink(device, fresh);
        std::filesystem::rename(fresh, Link(port));
    }

    ScratchDir dir;
    SystemClock clock;
    MemorySettings settings;
    PosixTerminalSystem system{clock, settings, dir.PathOf("ports"), dir.PathOf("tmp") + "/"};
    Ptys ptys;
};

// --repeat takes a different identity for the next Base. A replug makes a new
// device node and a new map link; an administrator's chmod, chown or touch of
// the device or the link is the same Base still.
TEST_F(PosixTerminalTest, DeviceIdentityChangesOnAReplugOnly)
{
    struct Case {
        const char* what;
        std::function<void(const std::string& device)> change;
        bool newDevice;
    };
    const Case cases[] = {
        {"chmod of the device", [](const std::string& device) { chmod(device.c_str(), 0600); }, false},
        {"chown of the device to its owner",
         [](const std::string& device) {
             struct stat status {};
             stat(device.c_str(), &status);
             (void)!chown(device.c_str(), status.st_uid, status.st_gid);
         },
         false},
        {"chown of the link", [this](const std::string&) { (void)!lchown(Link(7).c_str(), getuid(), getgid()); },
         false},
        {"times of the device", [](const std::string& device) { utimensat(AT_FDCWD, device.c_str(), nullptr, 0); },
         false},
        {"another device on a new link", [this](const std::string&) { LinkPort(7, ptys.Slave()); }, true},
        {"a new link to the same device", [this](const std::string& device) { LinkPort(7, device); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string device = ptys.Slave();
        ASSERT_FALSE(device.empty());
        LinkPort(7, device);
        const std::string before = system.DeviceIdentity(7);
        ASSERT_FALSE(before.empty());
        usleep(20000);  // a change time of its own, should the identity hold one
        c.change(device);
        const std::string after = system.DeviceIdentity(7);
        EXPECT_FALSE(after.empty());
        EXPECT_EQ(c.newDevice, after != before) << before << " / " << after;
    }
    std::filesystem::remove(Link(7));
    EXPECT_EQ(system.DeviceIdentity(7), "") << "nothing there";
}

}  // namespace

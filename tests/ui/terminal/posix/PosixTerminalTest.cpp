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

    // A page image's worth of bytes at `path`.
    void Put(const std::string& path) const
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr) << path;
        std::fputs("firmware", file);
        std::fclose(file);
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

// A run killed with kill -9 leaves its folder and a full copy of the firmware.
// The next run removes this user's folders that no live run holds, and in them
// nothing but the page image: what is not plainly a run's own stays.
TEST_F(PosixTerminalTest, AKilledRunsPageImageIsRemovedByTheNextRunOnly)
{
    struct Case {
        const char* what;
        std::function<void(const std::string& folder)> make;  // the folder's path, without its slash
        bool folderGoes;
        bool imageGoes;
    };
    PosixTerminalSystem live(clock, settings, dir.PathOf("ports"), dir.PathOf("tmp") + "/");
    std::string error;
    const std::string held = live.MakePrivateFolder(error);
    ASSERT_FALSE(held.empty()) << error;
    dir.Write("outside/kept", "not the page image");
    const Case cases[] = {
        {"killed run", [](const std::string&) {}, true, true},
        {"killed run with a file not its own", [this](const std::string& f) { Put(f + "/notes.txt"); }, false, true},
        {"page image a link",
         [this](const std::string& f) {
             std::filesystem::remove(f + "/Hex.tmp");
             std::filesystem::create_symlink(dir.PathOf("outside/kept"), f + "/Hex.tmp");
         },
         false, false},
        {"page image a folder",
         [](const std::string& f) {
             std::filesystem::remove(f + "/Hex.tmp");
             std::filesystem::create_directory(f + "/Hex.tmp");
         },
         false, false},
        {"a live run's", [](const std::string&) {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = std::string(c.what) == "a live run's" ? held.substr(0, held.size() - 1)
                                                                         : dir.PathOf("tmp/kv73-flash-Kil1ed");
        std::filesystem::create_directory(folder);
        Put(folder + "/Hex.tmp");
        c.make(folder);
        const std::string mine = system.MakePrivateFolder(error);
        ASSERT_FALSE(mine.empty()) << error;
        EXPECT_EQ(!c.folderGoes, std::filesystem::exists(folder));
        EXPECT_EQ(!c.imageGoes, std::filesystem::exists(std::filesystem::symlink_status(folder + "/Hex.tmp")));
        EXPECT_EQ(ReadWholeFile(dir.PathOf("outside/kept")), "not the page image");
        // This run's own folder is held too, until it removes it.
        PosixTerminalSystem later(clock, settings, dir.PathOf("ports"), dir.PathOf("tmp") + "/");
        const std::string other = later.MakePrivateFolder(error);
        EXPECT_TRUE(std::filesystem::is_directory(mine));
        later.RemoveFolder(other);
        system.RemoveFolder(mine);
        EXPECT_FALSE(std::filesystem::exists(mine));
        if (folder + "/" != held)
            std::filesystem::remove_all(folder);
    }
    // Folders that are not a run's: another name, a link to a folder, another user's.
    const std::string link = dir.PathOf("tmp/kv73-flash-L1nked");
    dir.Write("elsewhere/Hex.tmp", "x");
    std::filesystem::create_symlink(dir.PathOf("elsewhere"), link);
    dir.Write("tmp/kv73-flash-short/Hex.tmp", "x");
    const bool root = geteuid() == 0;
    if (root) {
        dir.Write("tmp/kv73-flash-0ther5/Hex.tmp", "x");
        ASSERT_EQ(chown(dir.PathOf("tmp/kv73-flash-0ther5").c_str(), 65534, 65534), 0);
    }
    system.RemoveFolder(system.MakePrivateFolder(error));
    EXPECT_TRUE(std::filesystem::exists(dir.PathOf("elsewhere/Hex.tmp")));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(std::filesystem::exists(dir.PathOf("tmp/kv73-flash-short/Hex.tmp")));
    if (root) {
        EXPECT_TRUE(std::filesystem::exists(dir.PathOf("tmp/kv73-flash-0ther5/Hex.tmp"))) << "another user's";
    }
    live.RemoveFolder(held);
}

}  // namespace

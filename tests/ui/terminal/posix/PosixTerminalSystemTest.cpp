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
#include "tests/serial/posix/FakeSysfs.h"
#include "tests/serial/posix/Ptys.h"
#include "ui/terminal/posix/PosixTerminalSystem.h"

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
// device node or a new map link; an administrator's chmod, chown or touch of
// the device, or chown of the link, is the same Base still.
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
        // A simulated Base plugged in again: its link removed, then made afresh (often
        // with the inode it had) to a pseudo-terminal of the same number.
        {"the link removed and made again",
         [this](const std::string& device) {
             std::filesystem::remove(Link(7));
             std::filesystem::create_symlink(device, Link(7));
         },
         true},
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

// --port by device path or usb:SERIAL on a fake /dev and /sys: the port map gives
// each found device a COM number, the same one on the next run (another system
// object, as another process), and what leads nowhere is missing, not an error.
TEST_F(PosixTerminalTest, PortsGivenByPathOrSerialNumberGetOneComNumber)
{
    FakeSysfs sysfs(dir);
    const std::string base = ptys.Slave();
    const std::string clone1 = ptys.Slave();
    const std::string clone2 = ptys.Slave();
    ASSERT_FALSE(clone2.empty());
    dir.Link("dev/ttyUSB0", base);
    dir.Link("dev/ttyUSB1", clone1);
    dir.Link("dev/ttyUSB2", clone2);
    dir.Link("by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0", base);
    sysfs.AddUsbTty("ttyUSB0", "1-2", "A10K3XYZ", base);
    sysfs.AddUsbTty("ttyUSB1", "1-3", "CLONE01", clone1);
    sysfs.AddUsbTty("ttyUSB2", "1-4", "CLONE01", clone2);
    dir.Write("plain", "not a port");
    const std::string byId = dir.PathOf("by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0");
    const std::string other = ptys.Slave();  // a terminal that is no system device

    struct Case {
        const char* what;
        std::string device;
        std::string serial;
        int port;      // 0: none
        bool missing;  // else an error
        std::string error;
    };
    // The fake /dev's three adapters get COM1 to COM3 as any scan numbers them.
    const Case cases[] = {
        {"usb: one adapter", "", "A10K3XYZ", 1, false, ""},
        {"by-id link to it", byId, "", 1, false, ""},
        {"its node", dir.PathOf("dev/ttyUSB0"), "", 1, false, ""},
        {"a terminal with no number yet", other, "", 4, false, ""},
        {"usb: no such adapter", "", "NOPE", 0, true, "usb:NOPE: no USB serial adapter with this serial number"},
        {"usb: two adapters with one serial number", "", "CLONE01", 0, false,
         "usb:CLONE01 names 2 ports (" + dir.PathOf("dev/ttyUSB1") + ", " + dir.PathOf("dev/ttyUSB2") + ")"},
        {"no such path", dir.PathOf("by-id/usb-gone"), "", 0, true, "No such file or directory"},
        {"below a file", dir.PathOf("plain/x"), "", 0, true, "Not a directory"},
        {"not a terminal", dir.PathOf("plain"), "", 0, false, " is not a serial port."},
    };
    for (int run = 1; run <= 2; ++run) {
        PosixTerminalSystem fresh(clock, settings, dir.PathOf("ports"), dir.PathOf("tmp") + "/", dir.PathOf("dev"),
                                  sysfs.Root());
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", run " + std::to_string(run));
            const PortLookup found = fresh.FindPort(c.device, c.serial);
            EXPECT_EQ(c.port, found.port) << found.error;
            if (c.port != 0)
                continue;
            EXPECT_EQ(c.missing, found.missing);
            EXPECT_NE(std::string::npos, found.error.find(c.error)) << found.error;
        }
        EXPECT_EQ(other, std::filesystem::read_symlink(Link(4)).string());
        // The list shows the adapter behind each port.
        const std::vector<PortListing> listed = fresh.ListPorts();
        for (const PortListing& port : listed) {
            if (port.port == 1) {
                EXPECT_EQ("A10K3XYZ", port.usb.serial);
            }
        }
    }
}

// A USB adapter numbered by its identity (no udev, so no by-id name): every
// reader of the map finds the node it has now. --repeat sees it go and come back,
// on the same node name too (a new node), and a different adapter never takes
// its number.
TEST_F(PosixTerminalTest, AnAdaptersPortFollowsItForEachReader)
{
    FakeSysfs sysfs(dir);
    dir.Write("proc/tty/drivers", ReadWholeFile("/proc/tty/drivers"));
    auto plug = [&](const std::string& node, const std::string& at, const std::string& serial) {
        const std::string pty = ptys.Slave();
        dir.Link("dev/" + node, pty);
        sysfs.AddUsbTty(node, at, serial, pty, "0403", "6001", {0, 0, 16});
        return pty;
    };
    auto unplug = [&](const std::string& node) {
        dir.Remove("dev/" + node);
        sysfs.RemoveTty(node);
    };
    const std::string adapter = "usb:0403:6001:A10K3XYZ:if00-port0";
    PosixTerminalSystem fake(clock, settings, dir.PathOf("ports"), dir.PathOf("tmp") + "/", dir.PathOf("dev"),
                             sysfs.Root(), dir.PathOf("proc"));

    const std::string first = plug("ttyUSB0", "1-2", "A10K3XYZ");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(1, fake.FindPort("", "A10K3XYZ").port) << fake.FindPort("", "A10K3XYZ").error;
    EXPECT_EQ(1, fake.FindPort(dir.PathOf("dev/ttyUSB0"), "").port);
    EXPECT_EQ(adapter, std::filesystem::read_symlink(Link(1)).string());
    dir.Write("proc/812/comm", "ModemManager\n");
    dir.Link("proc/812/fd/9", first);
    const std::vector<PortListing> listed = fake.ListPorts();
    ASSERT_EQ(1u, listed.size());
    EXPECT_EQ(dir.PathOf("dev/ttyUSB0"), listed[0].device);
    EXPECT_EQ(adapter, listed[0].link);
    EXPECT_EQ("A10K3XYZ", listed[0].usb.serial);
    EXPECT_EQ(16, listed[0].latencyTimerMs);
    EXPECT_EQ("ModemManager (pid 812)", listed[0].heldBy);
    EXPECT_EQ(first, fake.DeviceOfPort(1));

    const std::string before = fake.DeviceIdentity(1);
    ASSERT_FALSE(before.empty());
    chmod(first.c_str(), 0600);
    EXPECT_EQ(before, fake.DeviceIdentity(1)) << "the same adapter, untouched";

    unplug("ttyUSB0");
    EXPECT_EQ("", fake.DeviceIdentity(1)) << "unplugged";
    EXPECT_EQ("", fake.DeviceOfPort(1));
    EXPECT_TRUE(fake.ListPorts().empty());

    plug("ttyUSB0", "1-2", "A10K3XYZ");  // back on a node of the same name
    const std::string back = fake.DeviceIdentity(1);
    EXPECT_FALSE(back.empty());
    EXPECT_NE(before, back);

    unplug("ttyUSB0");
    plug("ttyUSB1", "1-2", "A10K3XYZ");  // its old node still held: a new name
    EXPECT_NE(back, fake.DeviceIdentity(1));
    EXPECT_FALSE(fake.DeviceIdentity(1).empty());
    EXPECT_EQ(1, fake.FindPort(dir.PathOf("dev/ttyUSB1"), "").port);
    EXPECT_EQ(dir.PathOf("dev/ttyUSB1"), fake.ListPorts().at(0).device);

    unplug("ttyUSB1");
    plug("ttyUSB0", "1-3", "B0000042");  // another adapter on its first node
    EXPECT_EQ("", fake.DeviceIdentity(1)) << "COM1 waits for its own adapter";
    EXPECT_EQ(2, fake.FindPort(dir.PathOf("dev/ttyUSB0"), "").port);
    EXPECT_FALSE(fake.DeviceIdentity(2).empty());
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

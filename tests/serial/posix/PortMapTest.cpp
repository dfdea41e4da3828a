#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <vector>

#include "serial/SystemPortSource.h"
#include "serial/posix/PortMap.h"
#include "tests/serial/DialogFixture.h"
#include "tests/serial/posix/TempTree.h"
#include "ui/ControlIds.h"

namespace {

using Entries = std::vector<std::pair<int, std::string>>;

// A fake /dev and /sys: a Base behind a stable by-id name, a second USB adapter,
// a modem, one real UART and two ttyS names without a UART behind them.
struct FakeSystem {
    TempTree tree;
    FakeSystem()
    {
        for (const char* dev : {"dev/ttyUSB0", "dev/ttyUSB1", "dev/ttyACM0", "dev/ttyS0", "dev/ttyS1", "dev/ttyS2"})
            tree.File(dev);
        tree.Link("dev/serial/by-id/usb-Tarnel_KV73_Base_0042-if00-port0", "../../ttyUSB1");
        tree.Dir("sys/class/tty/ttyS0/device");
        tree.File("sys/class/tty/ttyS0/type", "4\n");
        tree.Dir("sys/class/tty/ttyS1/device");
        tree.File("sys/class/tty/ttyS1/type", "0\n");  // the kernel lists it, no UART answers
        tree.Dir("sys/class/tty/ttyS2");                // no device at all
    }
    PortMap Map() const { return PortMap(tree.Path("map"), tree.Path("dev"), tree.Path("sys")); }
    Entries Refresh() const
    {
        std::vector<PortMapEntry> present;
        EXPECT_TRUE(Map().Refresh(present));
        Entries result;
        for (const PortMapEntry& e : present)
            result.emplace_back(e.port, e.device.substr(tree.Root().size() + 1));
        return result;
    }
};

const char kBase[] = "dev/serial/by-id/usb-Tarnel_KV73_Base_0042-if00-port0";

}  // namespace

TEST(PortMap, NumbersTheSystemsSerialDevicesOnce)
{
    FakeSystem sys;
    const Entries expected = {{1, kBase}, {2, "dev/ttyUSB0"}, {3, "dev/ttyACM0"}, {4, "dev/ttyS0"}};
    EXPECT_EQ(sys.Refresh(), expected) << "ttyUSB1 is the Base, known by its stable name";
    EXPECT_EQ(sys.Refresh(), expected) << "a second run keeps the numbers";
    EXPECT_EQ(sys.Map().Resolve(1), sys.tree.Path(kBase));
    EXPECT_EQ(sys.Map().Resolve(5), "");
}

TEST(PortMap, ABaseKeepsItsNumberWhileUnplugged)
{
    FakeSystem sys;
    sys.Refresh();
    sys.tree.Remove(kBase);  // unplugged
    sys.tree.Remove("dev/ttyUSB1");
    sys.tree.File("dev/ttyUSB3");  // another adapter arrives meanwhile
    const Entries unplugged = {{2, "dev/ttyUSB0"}, {3, "dev/ttyACM0"}, {4, "dev/ttyS0"}, {5, "dev/ttyUSB3"}};
    EXPECT_EQ(sys.Refresh(), unplugged) << "a missing device is not offered and its number is not reused";

    sys.tree.File("dev/ttyUSB1");
    sys.tree.Link(kBase, "../../ttyUSB1");
    EXPECT_EQ(sys.Refresh().front(), (std::pair<int, std::string>{1, kBase}));
}

TEST(PortMap, UserEntriesAndNamesThatAreNotEntries)
{
    FakeSystem sys;
    sys.tree.File("pty7");
    sys.tree.Link("map/COM1", sys.tree.Path("pty7"));         // the user's own choice comes first
    sys.tree.Link("map/COM9", sys.tree.Path("dev/ttyUSB0"));  // and may name a system device
    sys.tree.Link("map/COM09", sys.tree.Path("dev/ttyACM0"));
    sys.tree.Link("map/COM0", sys.tree.Path("dev/ttyACM0"));
    sys.tree.Link("map/COM101", sys.tree.Path("dev/ttyACM0"));
    sys.tree.Link("map/com3", sys.tree.Path("dev/ttyACM0"));
    const Entries expected = {{1, "pty7"}, {2, kBase}, {3, "dev/ttyACM0"}, {4, "dev/ttyS0"}, {9, "dev/ttyUSB0"}};
    EXPECT_EQ(sys.Refresh(), expected);
}

TEST(PortMap, FailsWhenTheMapCannotBeMade)
{
    FakeSystem sys;
    sys.tree.File("blocked");
    std::vector<PortMapEntry> present;
    EXPECT_FALSE(PortMap(sys.tree.Path("blocked/ports"), sys.tree.Path("dev"), sys.tree.Path("sys")).Refresh(present));
    EXPECT_FALSE(PortMap("", sys.tree.Path("dev"), sys.tree.Path("sys")).Refresh(present));
}

TEST(PortMap, DefaultDirectory)
{
    const std::string home = getenv("HOME") ? getenv("HOME") : "";
    setenv("KV73_PORT_MAP", "/tmp/x/ports", 1);
    EXPECT_EQ(PortMap::DefaultDirectory(), "/tmp/x/ports");
    unsetenv("KV73_PORT_MAP");
    setenv("XDG_CONFIG_HOME", "/home/u/cfg", 1);
    EXPECT_EQ(PortMap::DefaultDirectory(), "/home/u/cfg/kv73update/ports");
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(PortMap::DefaultDirectory(), "/home/u/.config/kv73update/ports");
    setenv("HOME", home.c_str(), 1);
}

// The dialog's scan over the system's port source: entries of the map become port buttons.
TEST(SystemPortSource, FeedsTheDialogsScan)
{
    TempTree tree;
    tree.File("dev-a");
    tree.Link("ports/COM7", tree.Path("dev-a"));
    tree.Link("ports/COM3", tree.Path("gone"));
    setenv("KV73_PORT_MAP", tree.Path("ports").c_str(), 1);

    DialogFixture f;
    SystemPortSource source;
    CVELT_UpdateDlg dlg(UpdateDlgServices{f.host, f.clock, f.settings, f.files, f.serial, source, f.peers}, 255);
    dlg.m_FirmwareFile = "fw.bin";
    dlg.OnRefreshSerialPorts();
    // The real /dev may add devices of this machine; COM7 is there and COM3 is not.
    bool com7 = false;
    for (int32_t port : dlg.m_ComPortTable) {
        EXPECT_NE(port, 3);
        com7 = com7 || port == 7;
    }
    EXPECT_TRUE(com7);
    EXPECT_TRUE(f.host.boxes.empty());

    tree.File("blocked");
    setenv("KV73_PORT_MAP", tree.Path("blocked/ports").c_str(), 1);
    dlg.OnRefreshSerialPorts();
    ASSERT_EQ(f.host.boxes.size(), 1u);
    EXPECT_EQ(f.host.boxes[0].text, "There are no serial ports installed on this computer.     ");
    EXPECT_EQ(f.host.GetCheckedRadioButton(ids::kFirstPortButton, ids::kLastPortButton), 0);
    unsetenv("KV73_PORT_MAP");
}

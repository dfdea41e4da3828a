#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "serial/posix/PortMap.h"
#include "tests/serial/posix/FakeSysfs.h"
#include "serial/posix/SystemPortSource.h"
#include "tests/doubles/ScratchDir.h"
#include "tests/serial/DialogFixture.h"
#include "tests/serial/posix/Ptys.h"
#include "ui/ControlIds.h"

namespace {

using Entries = std::vector<std::pair<int, std::string>>;

// The kernel's table of tty drivers, as this system's fake /proc holds it. Besides
// the real pty slave range, it places a few ordinary character devices in tty
// ranges, since no serial device node is at hand in a test: /dev/zero (1:5) and
// /dev/full (1:7) in a range of minors, /dev/urandom (1:9) as a single minor, and
// /dev/random (1:8) as a pty master. /dev/null (1:3) is in no range.
const char kTtyDrivers[] =
    "/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
    "/dev/console         /dev/console    5       1 system:console\n"
    "/dev/ptmx            /dev/ptmx       5       2 system\n"
    "serial               /dev/ttyS       1     5-7 serial\n"
    "usbserial            /dev/ttyUSB     1       9 serial\n"
    "pty_slave            /dev/pts      136 0-1048575 pty:slave\n"
    "pty_master           /dev/ptm        1       8 pty:master\n";

// A fake /dev, /sys and /proc: a Base behind a stable by-id name, a second USB
// adapter, a modem, one real UART and two ttyS names without a UART behind them.
// The devices are pseudo-terminals, so they are terminals to the port map.
struct FakeSystem {
    ScratchDir tree;
    Ptys ptys;
    FakeSystem()
    {
        for (const char* dev : {"dev/ttyUSB0", "dev/ttyUSB1", "dev/ttyACM0", "dev/ttyS0", "dev/ttyS1", "dev/ttyS2"})
            tree.Link(dev, ptys.Slave());
        tree.Write("proc/tty/drivers", kTtyDrivers);
        tree.Link("dev/serial/by-id/usb-Tarnel_KV73_Base_0042-if00-port0", "../../ttyUSB1");
        tree.MakeDir("sys/class/tty/ttyS0/device");
        tree.Write("sys/class/tty/ttyS0/type", "4\n");
        tree.MakeDir("sys/class/tty/ttyS1/device");
        tree.Write("sys/class/tty/ttyS1/type", "0\n");  // the kernel lists it, no UART answers
        tree.MakeDir("sys/class/tty/ttyS2");                // no device at all
    }
    PortMap Map() const
    {
        return PortMap(tree.PathOf("map"), tree.PathOf("dev"), tree.PathOf("sys"), tree.PathOf("proc"));
    }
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
    EXPECT_EQ(sys.Map().Resolve(1), sys.tree.PathOf(kBase));
    EXPECT_EQ(sys.Map().Resolve(5), "");
}

TEST(PortMap, ABaseKeepsItsNumberWhileUnplugged)
{
    FakeSystem sys;
    sys.Refresh();
    sys.tree.Remove(kBase);  // unplugged
    sys.tree.Remove("dev/ttyUSB1");
    sys.tree.Link("dev/ttyUSB3", sys.ptys.Slave());  // another adapter arrives meanwhile
    const Entries unplugged = {{2, "dev/ttyUSB0"}, {3, "dev/ttyACM0"}, {4, "dev/ttyS0"}, {5, "dev/ttyUSB3"}};
    EXPECT_EQ(sys.Refresh(), unplugged) << "a missing device is not offered and its number is not reused";

    sys.tree.Link("dev/ttyUSB1", sys.ptys.Slave());
    sys.tree.Link(kBase, "../../ttyUSB1");
    EXPECT_EQ(sys.Refresh().front(), (std::pair<int, std::string>{1, kBase}));
}

TEST(PortMap, UserEntriesAndNamesThatAreNotEntries)
{
    FakeSystem sys;
    sys.tree.Link("pty7", sys.ptys.Slave());
    sys.tree.Link("map/COM1", sys.tree.PathOf("pty7"));         // the user's own choice comes first
    sys.tree.Link("map/COM9", sys.tree.PathOf("dev/ttyUSB0"));  // and may name a system device
    sys.tree.Link("map/COM09", sys.tree.PathOf("dev/ttyACM0"));
    sys.tree.Link("map/COM0", sys.tree.PathOf("dev/ttyACM0"));
    sys.tree.Link("map/COM101", sys.tree.PathOf("dev/ttyACM0"));
    sys.tree.Link("map/com3", sys.tree.PathOf("dev/ttyACM0"));
    const Entries expected = {{1, "pty7"}, {2, kBase}, {3, "dev/ttyACM0"}, {4, "dev/ttyS0"}, {9, "dev/ttyUSB0"}};
    EXPECT_EQ(sys.Refresh(), expected);
}

// A link may end at anything; only terminals are offered, and opening them is left
// to the driver. System names that are no terminals get no number either.
TEST(PortMap, OffersAndNumbersOnlyTerminals)
{
    FakeSystem sys;
    sys.tree.Write("plain", "not a port");
    sys.tree.MakeDir("folder");
    struct Case {
        const char* what;
        std::string target;
        bool terminal;
    };
    const std::vector<Case> cases = {
        {"a pty slave", sys.ptys.Slave(), true},
        {"a device in a range of minors", "/dev/zero", true},
        {"the last minor of that range", "/dev/full", true},
        {"a driver's single minor", "/dev/urandom", true},
        {"a character device in no tty range", "/dev/null", false},
        {"a pty master", "/dev/random", false},
        {"the controlling terminal", "/dev/tty", false},
        {"the console", "/dev/console", false},
        {"the pty multiplexer", "/dev/ptmx", false},
        {"a regular file", sys.tree.PathOf("plain"), false},
        {"a directory", sys.tree.PathOf("folder"), false},
        {"a dangling link", sys.tree.PathOf("gone"), false},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        sys.tree.Link("map/COM" + std::to_string(11 + i), cases[i].target);
    sys.tree.Write("dev/ttyUSB7");
    sys.tree.Link("dev/ttyACM3", "/dev/null");

    PortMap map = sys.Map();
    std::vector<PortMapEntry> present;
    ASSERT_TRUE(map.Refresh(present));
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        bool offered = false;
        for (const PortMapEntry& e : present)
            offered = offered || e.port == int(11 + i);
        EXPECT_EQ(offered, c.terminal) << c.what;
        EXPECT_EQ(map.IsTerminal(c.target), c.terminal) << c.what;
    }
    for (int port = PortMap::kFirstPort; port <= PortMap::kLastPort; ++port) {
        EXPECT_NE(map.Resolve(port), sys.tree.PathOf("dev/ttyUSB7"));
        EXPECT_NE(map.Resolve(port), sys.tree.PathOf("dev/ttyACM3"));
    }

    // Without the kernel's table nothing can be told to be a terminal.
    const PortMap blind(sys.tree.PathOf("map"), sys.tree.PathOf("dev"), sys.tree.PathOf("sys"), sys.tree.PathOf("none"));
    EXPECT_FALSE(blind.IsTerminal(cases[0].target));
}

namespace {

// USB adapters plugged in and out of a fake /dev and /sys without udev (no
// /dev/serial/by-id unless a case makes one): each port's node links to a pty
// of its own, as a node the kernel makes afresh on every plug.
struct AdapterSystem {
    ScratchDir tree;
    Ptys ptys;
    FakeSysfs sysfs{tree};
    AdapterSystem()
    {
        tree.Write("proc/tty/drivers", kTtyDrivers);
        tree.MakeDir("dev");
        tree.MakeDir("map");
    }
    void Plug(const std::string& node, const std::string& at, const std::string& serial,
              const std::string& product = "6001", const FakeUsbPort& where = FakeUsbPort())
    {
        const std::string pty = ptys.Slave();
        tree.Link("dev/" + node, pty);
        sysfs.AddUsbTty(node, at, serial, pty, node.compare(0, 6, "ttyACM") == 0 ? "2e8a" : "0403", product, where);
    }
    void Unplug(const std::string& node)
    {
        tree.Remove("dev/" + node);
        sysfs.RemoveTty(node);
    }
    PortMap Map() const
    {
        return PortMap(tree.PathOf("map"), tree.PathOf("dev"), tree.PathOf("sys"), tree.PathOf("proc"));
    }
    std::string Short(const std::string& path) const
    {
        return path.compare(0, tree.Root().size() + 1, tree.Root() + "/") == 0 ? path.substr(tree.Root().size() + 1)
                                                                                : path;
    }
    // Each port offered: "COM1 dev/ttyUSB0 <- usb:...", its device and what its entry holds.
    std::vector<std::string> Refresh() const
    {
        std::vector<PortMapEntry> present;
        EXPECT_TRUE(Map().Refresh(present));
        std::vector<std::string> result;
        for (const PortMapEntry& e : present)
            result.push_back("COM" + std::to_string(e.port) + " " + Short(e.device) + " <- " + Short(e.link));
        return result;
    }
};

const char kA[] = "usb:0403:6001:A10K3XYZ:if00-port0";

}  // namespace

// A USB adapter is numbered by its by-id name, else by its identity, else by its
// node; an adapter's entry follows it to whatever node it gets, waits for it while
// it is away, and the entries already in the map stay as they are.
TEST(PortMap, AUsbAdaptersNumberFollowsTheAdapter)
{
    using Lines = std::vector<std::string>;
    struct Step {
        std::function<void(AdapterSystem&)> change;
        Lines offered;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const std::string a = std::string(" <- ") + kA;
    const Case cases[] = {
        {"the same adapter on a new node keeps its number",
         {{[](AdapterSystem& s) { s.Plug("ttyUSB0", "1-2", "A10K3XYZ"); }, {"COM1 dev/ttyUSB0" + a}},
          // Pulled and plugged back while its old node was still held: ttyUSB1.
          {[](AdapterSystem& s) {
               s.Unplug("ttyUSB0");
               s.Plug("ttyUSB1", "1-2", "A10K3XYZ");
           },
           {"COM1 dev/ttyUSB1" + a}}}},
        {"another adapter gets a number of its own, on the same node too",
         {{[](AdapterSystem& s) { s.Plug("ttyUSB0", "1-2", "A10K3XYZ"); }, {"COM1 dev/ttyUSB0" + a}},
          {[](AdapterSystem& s) {
               s.Unplug("ttyUSB0");
               s.Plug("ttyUSB0", "1-3", "B0000042");
           },
           {"COM2 dev/ttyUSB0 <- usb:0403:6001:B0000042:if00-port0"}},
          {[](AdapterSystem& s) { s.Plug("ttyUSB1", "1-2", "A10K3XYZ"); },
           {"COM1 dev/ttyUSB1" + a, "COM2 dev/ttyUSB0 <- usb:0403:6001:B0000042:if00-port0"}}}},
        {"an adapter without a serial number is numbered by its node",
         {{[](AdapterSystem& s) { s.Plug("ttyUSB0", "1-4", ""); }, {"COM1 dev/ttyUSB0 <- dev/ttyUSB0"}},
          {[](AdapterSystem& s) {
               s.Unplug("ttyUSB0");
               s.Plug("ttyUSB1", "1-4", "");
           },
           {"COM2 dev/ttyUSB1 <- dev/ttyUSB1"}}}},
        {"a by-id name wins",
         {{[](AdapterSystem& s) {
               s.Plug("ttyUSB0", "1-2", "A10K3XYZ");
               s.tree.Link("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0", "../../ttyUSB0");
           },
           {"COM1 dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0 <- "
            "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0"}}}},
        {"an unplugged adapter's number is kept, not offered and not given away",
         {{[](AdapterSystem& s) { s.Plug("ttyUSB0", "1-2", "A10K3XYZ"); }, {"COM1 dev/ttyUSB0" + a}},
          {[](AdapterSystem& s) {
               s.Unplug("ttyUSB0");
               s.Plug("ttyUSB0", "1-4", "");
           },
           {"COM2 dev/ttyUSB0 <- dev/ttyUSB0"}},
          {[](AdapterSystem& s) {
               s.Unplug("ttyUSB0");
               s.Plug("ttyUSB3", "1-2", "A10K3XYZ");
           },
           {"COM1 dev/ttyUSB3" + a}}}},
        // Adapters sold with one serial number cannot be told apart: each is numbered
        // by its node, and an entry that follows that identity leads to neither
        // while both are there, rather than to a guess.
        {"two adapters with one serial number at once",
         {{[](AdapterSystem& s) {
               s.Plug("ttyUSB0", "1-2", "CLONE01");
               s.Plug("ttyUSB1", "1-3", "CLONE01");
           },
           {"COM1 dev/ttyUSB0 <- dev/ttyUSB0", "COM2 dev/ttyUSB1 <- dev/ttyUSB1"}}}},
        {"a second adapter with the serial number of a numbered one",
         {{[](AdapterSystem& s) { s.Plug("ttyUSB0", "1-2", "CLONE01"); },
           {"COM1 dev/ttyUSB0 <- usb:0403:6001:CLONE01:if00-port0"}},
          {[](AdapterSystem& s) { s.Plug("ttyUSB1", "1-3", "CLONE01"); },
           {"COM2 dev/ttyUSB0 <- dev/ttyUSB0", "COM3 dev/ttyUSB1 <- dev/ttyUSB1"}},
          {[](AdapterSystem& s) { s.Unplug("ttyUSB1"); },
           {"COM1 dev/ttyUSB0 <- usb:0403:6001:CLONE01:if00-port0", "COM2 dev/ttyUSB0 <- dev/ttyUSB0"}}}},
        {"a multi-port adapter: each port by its interface, whatever nodes they get",
         {{[](AdapterSystem& s) {
               s.Plug("ttyUSB0", "1-3", "FT2X", "6010", {0, 0, 16});
               s.Plug("ttyUSB1", "1-3", "FT2X", "6010", {1, 0, 16});
           },
           {"COM1 dev/ttyUSB0 <- usb:0403:6010:FT2X:if00-port0", "COM2 dev/ttyUSB1 <- usb:0403:6010:FT2X:if01-port0"}},
          {[](AdapterSystem& s) {
               s.Unplug("ttyUSB0");
               s.Unplug("ttyUSB1");
               s.Plug("ttyUSB2", "1-3", "FT2X", "6010", {1, 0, 16});
               s.Plug("ttyUSB3", "1-3", "FT2X", "6010", {0, 0, 16});
           },
           {"COM1 dev/ttyUSB3 <- usb:0403:6010:FT2X:if00-port0",
            "COM2 dev/ttyUSB2 <- usb:0403:6010:FT2X:if01-port0"}}}},
        {"a ttyACM adapter",
         {{[](AdapterSystem& s) { s.Plug("ttyACM0", "1-5", "KV73-0042", "000a"); },
           {"COM1 dev/ttyACM0 <- usb:2e8a:000a:KV73-0042:if00"}},
          {[](AdapterSystem& s) {
               s.Unplug("ttyACM0");
               s.Plug("ttyACM1", "1-5", "KV73-0042", "000a");
           },
           {"COM1 dev/ttyACM1 <- usb:2e8a:000a:KV73-0042:if00"}}}},
        {"an entry that names the node is left as it is",
         {{[](AdapterSystem& s) {
               s.tree.Link("map/COM1", s.tree.PathOf("dev/ttyUSB0"));
               s.Plug("ttyUSB0", "1-2", "A10K3XYZ");
           },
           {"COM1 dev/ttyUSB0 <- dev/ttyUSB0"}},
          {[](AdapterSystem& s) {
               s.Unplug("ttyUSB0");
               s.Plug("ttyUSB1", "1-2", "A10K3XYZ");
           },
           {"COM2 dev/ttyUSB1" + a}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AdapterSystem sys;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i + 1));
            c.steps[i].change(sys);
            EXPECT_EQ(c.steps[i].offered, sys.Refresh());
            EXPECT_EQ(c.steps[i].offered, sys.Refresh()) << "a second scan changes nothing";
        }
    }
}

// What an adapter's entry leads to for the readers of the map, and the numbers
// a device given by its path gets.
TEST(PortMap, AnAdaptersEntryForEachReader)
{
    AdapterSystem sys;
    sys.Plug("ttyUSB0", "1-2", "A10K3XYZ");
    sys.Plug("ttyUSB1", "1-3", "B0000042");
    sys.tree.Link("by-id/usb-FTDI_FT232R_USB_UART_B0000042-if00-port0", sys.tree.PathOf("dev/ttyUSB1"));
    PortMap map = sys.Map();
    EXPECT_EQ(1, map.Assign(sys.tree.PathOf("dev/ttyUSB0"))) << "a node given by its path: by the adapter";
    EXPECT_EQ(kA, std::filesystem::read_symlink(sys.tree.PathOf("map/COM1")).string());
    EXPECT_EQ(2, map.Assign(sys.tree.PathOf("by-id/usb-FTDI_FT232R_USB_UART_B0000042-if00-port0")))
        << "a stable name: as given";
    EXPECT_EQ(sys.tree.PathOf("by-id/usb-FTDI_FT232R_USB_UART_B0000042-if00-port0"), map.Resolve(2));
    EXPECT_EQ(2, map.Assign(sys.tree.PathOf("dev/ttyUSB1"))) << "another name of a numbered device";

    sys.Unplug("ttyUSB0");
    sys.Plug("ttyUSB2", "1-2", "A10K3XYZ");
    EXPECT_EQ(sys.tree.PathOf("dev/ttyUSB2"), map.Resolve(1));
    EXPECT_EQ(1, map.Assign(sys.tree.PathOf("dev/ttyUSB2")));
    EXPECT_TRUE(map.IsTerminal(map.Resolve(1)));
    EXPECT_EQ("", map.IdentityLink(sys.tree.PathOf("by-id/usb-FTDI_FT232R_USB_UART_B0000042-if00-port0")));
    EXPECT_EQ("usb:0403:6001:B0000042:if00-port0", map.IdentityLink(sys.tree.PathOf("dev/ttyUSB1")));

    // Unplugged: the entry leads nowhere, to a reader that opens it, and its number is not free.
    sys.Unplug("ttyUSB2");
    const std::string away = map.Resolve(1);
    EXPECT_FALSE(away.empty());
    EXPECT_FALSE(std::filesystem::exists(away));
    EXPECT_FALSE(map.IsTerminal(away));
    sys.tree.Link("pty5", sys.ptys.Slave());
    EXPECT_EQ(3, map.Assign(sys.tree.PathOf("pty5")));

    const std::vector<PortMapLink> links = map.Links();
    ASSERT_EQ(3u, links.size());
    EXPECT_TRUE(links[0].adapter);
    EXPECT_EQ(kA, links[0].target);
    EXPECT_TRUE(links[0].devices.empty());
    EXPECT_FALSE(links[1].adapter);
    EXPECT_EQ(3, links[2].port);

    // Two adapters that carry its identity: it leads to neither.
    sys.Plug("ttyUSB3", "1-2", "A10K3XYZ");
    sys.Plug("ttyUSB4", "1-4", "A10K3XYZ");
    EXPECT_FALSE(std::filesystem::exists(map.Resolve(1)));
    EXPECT_EQ(2u, map.Links()[0].devices.size());
    EXPECT_EQ("", map.IdentityLink(sys.tree.PathOf("dev/ttyUSB4")));
}

// A device given by its path gets the number the window will show for it: the
// one a scan gave it, else the lowest free one, linked to the path as given, and
// the same on every later run, while unplugged, and after a replug.
TEST(PortMap, ADeviceGivenByPathKeepsOneNumber)
{
    FakeSystem sys;
    sys.Refresh();  // COM1 to COM4: the system's own devices
    const std::string byId = sys.tree.PathOf("by-id/usb-Tarnel_KV73_Base_0077-if00-port0");
    sys.tree.Link("by-id/usb-Tarnel_KV73_Base_0077-if00-port0", sys.ptys.Slave());
    sys.tree.Link("alias", sys.tree.PathOf("dev/ttyACM0"));

    EXPECT_EQ(5, sys.Map().Assign(byId));
    EXPECT_EQ(byId, sys.Map().Resolve(5)) << "the stable name is kept, not the node it leads to now";
    EXPECT_EQ(5, sys.Map().Assign(byId)) << "a second run";
    EXPECT_EQ(3, sys.Map().Assign(sys.tree.PathOf("alias"))) << "another name of a numbered device";
    EXPECT_EQ(3, sys.Map().Assign(sys.tree.PathOf("dev/ttyACM0")));

    sys.tree.Remove("by-id/usb-Tarnel_KV73_Base_0077-if00-port0");  // unplugged
    sys.tree.Link("pty9", sys.ptys.Slave());
    EXPECT_EQ(6, sys.Map().Assign(sys.tree.PathOf("pty9"))) << "its number is not given away meanwhile";
    sys.tree.Link("by-id/usb-Tarnel_KV73_Base_0077-if00-port0", sys.ptys.Slave());  // back, on a new node
    EXPECT_EQ(5, sys.Map().Assign(byId));
    const Entries present = sys.Refresh();
    EXPECT_NE(std::find(present.begin(), present.end(),
                        std::pair<int, std::string>{5, "by-id/usb-Tarnel_KV73_Base_0077-if00-port0"}),
              present.end());

    sys.tree.Write("blocked");
    EXPECT_EQ(0, PortMap(sys.tree.PathOf("blocked/ports"), sys.tree.PathOf("dev"), sys.tree.PathOf("sys"),
                         sys.tree.PathOf("proc"))
                     .Assign(byId));
}

// Only serial lines and ptys are numbered unasked; a virtual console is a
// terminal, yet no line to give a COM number of its own.
TEST(PortMap, SerialLinesAreTheTerminalsOfSerialDriversAndPtys)
{
    FakeSystem sys;
    sys.tree.Write("proc/tty/drivers", std::string(kTtyDrivers) + "unknown              /dev/tty        1       3 console\n");
    const PortMap map = sys.Map();
    struct Case {
        std::string path;
        bool terminal;
        bool line;
    };
    const Case cases[] = {
        {"/dev/zero", true, true},     // in the serial driver's range
        {"/dev/urandom", true, true},  // usbserial's
        {sys.ptys.Slave(), true, true},
        {"/dev/null", true, false},    // the console range
        {"/dev/random", false, false},  // a pty master
        {sys.tree.PathOf("proc/tty/drivers"), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.terminal, map.IsTerminal(c.path));
        EXPECT_EQ(c.line, map.IsSerialLine(c.path));
    }
}

TEST(PortMap, FailsWhenTheMapCannotBeMade)
{
    FakeSystem sys;
    sys.tree.Write("blocked");
    std::vector<PortMapEntry> present;
    EXPECT_FALSE(PortMap(sys.tree.PathOf("blocked/ports"), sys.tree.PathOf("dev"), sys.tree.PathOf("sys")).Refresh(present));
    EXPECT_FALSE(PortMap("", sys.tree.PathOf("dev"), sys.tree.PathOf("sys")).Refresh(present));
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

// The variables that name the map folder, set for one test and put back after it.
class MapVariables {
public:
    MapVariables()
    {
        for (const char* name : kNames)
            if (const char* value = getenv(name))
                m_Saved.emplace_back(name, value);
    }
    ~MapVariables()
    {
        Set("", "", "");
        for (const auto& [name, value] : m_Saved)
            setenv(name.c_str(), value.c_str(), 1);
    }
    void Set(const std::string& map, const std::string& config, const std::string& home)
    {
        const std::string values[] = {map, config, home};
        for (int i = 0; i < 3; ++i) {
            if (values[i].empty())
                unsetenv(kNames[i]);
            else
                setenv(kNames[i], values[i].c_str(), 1);
        }
    }

private:
    static constexpr const char* kNames[] = {"KV73_PORT_MAP", "XDG_CONFIG_HOME", "HOME"};
    std::vector<std::pair<std::string, std::string>> m_Saved;
};

// The map folder the variables name is made up to the folder a variable names,
// never above it (no missing home, even for root); when it cannot serve, the
// reason names what is missing and the variable that sets it.
TEST(PortMap, MissingOrWrongFolderIsNamedWithItsVariableAndNoHomeIsMade)
{
    struct Case {
        const char* what;
        std::string map, config, home;  // relative to the scratch folder; empty: not set
        const char* problem;            // part of the reason; empty: the map serves
        const char* made;               // the map folder made, relative; empty: none
    };
    const Case cases[] = {
        {"nothing set", "", "", "", "none of KV73_PORT_MAP, XDG_CONFIG_HOME and HOME is set", ""},
        {"map is a file", "file", "", "", "file (set by KV73_PORT_MAP) is not a folder", ""},
        {"map under a missing folder", "gone/ports", "", "", "(set by KV73_PORT_MAP) cannot be made", ""},
        {"missing home", "", "", "ghost", "the home folder ", ""},
        {"home", "", "", "home", "", "home/.config/kv73update/ports"},
        {"missing config under home", "", "home/.cfg", "ghost", "", "home/.cfg/kv73update/ports"},
        {"config under a missing home", "", "ghost/.cfg", "", "(set by XDG_CONFIG_HOME) cannot be made", ""},
        {"map given", "home/ports", "", "ghost", "", "home/ports"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir tree;
        tree.Write("file");
        tree.MakeDir("home");
        auto path = [&](const std::string& name) { return name.empty() ? name : tree.PathOf(name); };
        MapVariables variables;
        variables.Set(path(c.map), path(c.config), path(c.home));
        const std::string problem = PortMap(PortMap::DefaultDirectory()).Problem();
        if (*c.problem == 0) {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
            EXPECT_NE(problem.find("KV73_PORT_MAP"), std::string::npos) << problem;
        }
        if (*c.made != 0) {
            EXPECT_TRUE(std::filesystem::is_directory(tree.PathOf(c.made)));
        }
        EXPECT_FALSE(std::filesystem::exists(tree.PathOf("ghost"))) << "a home folder made";
        EXPECT_FALSE(std::filesystem::exists(tree.PathOf("gone")));
        std::vector<PortMapEntry> present;
        EXPECT_EQ(*c.problem == 0, PortMap(PortMap::DefaultDirectory(), tree.PathOf("dev")).Refresh(present));
        EXPECT_FALSE(std::filesystem::exists(tree.PathOf("ghost"))) << "a home folder made by the scan";
    }
}

// The dialog's scan over the system's port source: entries of the map become port buttons.
TEST(SystemPortSource, FeedsTheDialogsScan)
{
    ScratchDir tree;
    Ptys ptys;
    tree.Link("dev-a", ptys.Slave());
    tree.Link("ports/COM7", tree.PathOf("dev-a"));
    tree.Link("ports/COM3", tree.PathOf("gone"));

    DialogFixture f;
    SystemPortSource source(tree.PathOf("ports"));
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

    // A map that cannot be made: the same window, refreshed by a dialog over that map.
    tree.Write("blocked");
    SystemPortSource blocked(tree.PathOf("blocked/ports"));
    CVELT_UpdateDlg unmapped(UpdateDlgServices{f.host, f.clock, f.settings, f.files, f.serial, blocked, f.peers}, 255);
    unmapped.m_FirmwareFile = "fw.bin";
    unmapped.OnRefreshSerialPorts();
    ASSERT_EQ(f.host.boxes.size(), 1u);
    EXPECT_EQ(f.host.boxes[0].text, "There are no serial ports installed on this computer.     ");
    EXPECT_EQ(f.host.GetCheckedRadioButton(ids::kFirstPortButton, ids::kLastPortButton), 0);
}

// The USB adapter behind a tty, read from a fake sysfs tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/posix/UsbIdentity.h"
#include "tests/doubles/ScratchDir.h"
#include "tests/serial/posix/FakeSysfs.h"
#include "tests/serial/posix/Ptys.h"

namespace {

// ttyUSB sits one level further below its USB device than ttyACM: both are
// found (not the hub above them), and a tty with no USB device above it gives nothing.
TEST(UsbIdentity, FactsOfEachKindOfTty)
{
    ScratchDir tree;
    FakeSysfs sysfs(tree);
    sysfs.AddUsbTty("ttyUSB0", "1-2", "A10K3XYZ");
    sysfs.AddUsbTty("ttyACM0", "1-3", "KV73-0042", "", "2e8a", "000a");
    sysfs.AddUsbTty("ttyUSB1", "1-4", "");  // an adapter without a serial number
    sysfs.AddUartTty("ttyS0");
    // The root hub above the adapters has ids of its own: the nearest device's are taken.
    tree.Write("sys/devices/usb1/idVendor", "1d6b\n");

    struct Case {
        const char* tty;
        UsbFacts expected;
    };
    const Case cases[] = {
        {"ttyUSB0", {"0403", "6001", "A10K3XYZ", "FTDI", "FT232R USB UART"}},
        {"ttyACM0", {"2e8a", "000a", "KV73-0042", "FTDI", "FT232R USB UART"}},
        {"ttyUSB1", {"0403", "6001", "", "FTDI", "FT232R USB UART"}},
        {"ttyS0", {}},
        {"ttyUSB9", {}},   // not in sysfs
        {"../ttyUSB0", {}},  // a name, never a path
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tty);
        const UsbFacts facts = ReadUsbFacts(sysfs.Root(), c.tty);
        EXPECT_EQ(c.expected.vendorId, facts.vendorId);
        EXPECT_EQ(c.expected.productId, facts.productId);
        EXPECT_EQ(c.expected.serial, facts.serial);
        EXPECT_EQ(c.expected.manufacturer, facts.manufacturer);
        EXPECT_EQ(c.expected.product, facts.product);
    }
}

// A path is followed to its device node, whatever its name (a by-id link, a
// port map entry): the node's number leads into sysfs, as udev finds it.
TEST(UsbIdentity, ADevicePathIsFoundByItsDeviceNumber)
{
    ScratchDir tree;
    Ptys ptys;
    const std::string pty = ptys.Slave();
    ASSERT_FALSE(pty.empty());
    FakeSysfs sysfs(tree);
    sysfs.AddUsbTty("ttyUSB0", "1-2", "A10K3XYZ", pty);
    tree.Link("by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0", pty);
    tree.Link("map/COM7", tree.PathOf("by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0"));

    EXPECT_EQ("A10K3XYZ", UsbFactsOfDevice(sysfs.Root(), tree.PathOf("map/COM7")).serial);
    EXPECT_EQ("A10K3XYZ", UsbFactsOfDevice(sysfs.Root(), pty).serial);
    EXPECT_EQ("", UsbFactsOfDevice(sysfs.Root(), tree.PathOf("map/COM8")).vendorId);
    EXPECT_EQ("", UsbFactsOfDevice(sysfs.Root(), ptys.Slave()).vendorId) << "a device sysfs does not know";
}

TEST(UsbIdentity, TtysWithASerialNumber)
{
    ScratchDir tree;
    FakeSysfs sysfs(tree);
    sysfs.AddUsbTty("ttyUSB0", "1-2", "A10K3XYZ");
    sysfs.AddUsbTty("ttyUSB1", "1-3", "CLONE01");  // two adapters sold with one serial number
    sysfs.AddUsbTty("ttyUSB2", "1-4", "CLONE01");
    sysfs.AddUsbTty("ttyUSB3", "1-5", "");
    sysfs.AddUartTty("ttyS0");
    struct Case {
        const char* serial;
        std::vector<std::string> ttys;
    };
    const Case cases[] = {
        {"A10K3XYZ", {"ttyUSB0"}},
        {"a10k3xyz", {}},  // serial numbers are compared as they are
        {"A10K3", {}},
        {"CLONE01", {"ttyUSB1", "ttyUSB2"}},
        {"", {}},  // an adapter without a serial number is never named by one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        EXPECT_EQ(c.ttys, TtysWithUsbSerial(sysfs.Root(), c.serial));
    }
    EXPECT_TRUE(TtysWithUsbSerial(tree.PathOf("nosys"), "A10K3XYZ").empty());
}

// The text a port map entry holds for an adapter's port, both ways. Every
// identity has one text, and no other text (a path, a near miss) is one.
TEST(UsbIdentity, IdentityTextBothWays)
{
    struct Case {
        UsbPortIdentity identity;
        std::string text;
    };
    const Case cases[] = {
        {{"0403", "6001", "A10K3XYZ", "00", "0"}, "usb:0403:6001:A10K3XYZ:if00-port0"},
        {{"0403", "6010", "FT2X", "01", "0"}, "usb:0403:6010:FT2X:if01-port0"},     // an FT2232's second port
        {{"2e8a", "000a", "KV73-0042", "00", ""}, "usb:2e8a:000a:KV73-0042:if00"},   // a ttyACM has no port number
        {{"0403", "6001", "A/B:C D%\xc3\xa9", "00", "1"}, "usb:0403:6001:A%2FB%3AC%20D%25%C3%A9:if00-port1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(c.identity.Usable());
        EXPECT_EQ(c.text, UsbPortIdentityText(c.identity));
        UsbPortIdentity parsed;
        ASSERT_TRUE(ParseUsbPortIdentity(c.text, parsed));
        EXPECT_TRUE(parsed == c.identity);
    }
    for (const char* text :
         {"/dev/ttyUSB0", "usb:0403:6001::if00-port0", "usb:0403:6001:X:if00-port", "usb:403:6001:X:if00",
          "usb:0403:6001:X", "usb:0403:6001:X:if00:more", "usb:0403:6001:A%2fB:if00", "usb:0403:6001:A%2:if00",
          "usb:0403:6001:A B:if00", "usb:0403:6001:X:ifzz", "USB:0403:6001:X:if00", "usb:A10K3XYZ"}) {
        SCOPED_TRACE(text);
        UsbPortIdentity parsed;
        EXPECT_FALSE(ParseUsbPortIdentity(text, parsed));
    }
    EXPECT_FALSE((UsbPortIdentity{"0403", "6001", "", "00", "0"}.Usable())) << "no serial number";
    EXPECT_FALSE((UsbPortIdentity{"0403", "6001", "A10K3XYZ", "", "0"}.Usable())) << "no interface";
}

// Each port of an adapter is told apart by its interface and port; the latency
// timer is the usb-serial port's own, read by the device's number or its name.
TEST(UsbIdentity, PortIdentityAndLatencyTimerOfEachKindOfTty)
{
    ScratchDir tree;
    Ptys ptys;
    const std::string pty = ptys.Slave();
    ASSERT_FALSE(pty.empty());
    FakeSysfs sysfs(tree);
    sysfs.AddUsbTty("ttyUSB0", "1-2", "A10K3XYZ", pty, "0403", "6001", {0, 0, 16});
    sysfs.AddUsbTty("ttyUSB1", "1-3", "FT2X", "", "0403", "6010", {0, 0, 1});  // an FT2232: one port an interface
    sysfs.AddUsbTty("ttyUSB2", "1-3", "FT2X", "", "0403", "6010", {1, 0, 1});
    sysfs.AddUsbTty("ttyUSB3", "1-4", "MP4", "", "0403", "6001", {0, 1});  // the second port on one interface
    sysfs.AddUsbTty("ttyACM0", "1-5", "KV73-0042", "", "2e8a", "000a");
    sysfs.AddUsbTty("ttyUSB4", "1-6", "");
    sysfs.AddUartTty("ttyS0");
    tree.Link("dev/ttyUSB1", pty);  // a name whose number sysfs gives to ttyUSB0: the number wins
    tree.Write("dev/ttyUSB2", "");

    struct Case {
        const char* tty;
        std::string identity;  // empty: not one to number by
        int latency;
    };
    const Case cases[] = {
        {"ttyUSB0", "usb:0403:6001:A10K3XYZ:if00-port0", 16},
        {"ttyUSB1", "usb:0403:6010:FT2X:if00-port0", 1},
        {"ttyUSB2", "usb:0403:6010:FT2X:if01-port0", 1},
        {"ttyUSB3", "usb:0403:6001:MP4:if00-port1", -1},
        {"ttyACM0", "usb:2e8a:000a:KV73-0042:if00", -1},
        {"ttyUSB4", "", -1},  // no serial number
        {"ttyS0", "", -1},
        {"ttyUSB9", "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tty);
        const UsbPortIdentity identity = ReadUsbPortIdentity(sysfs.Root(), c.tty);
        EXPECT_EQ(c.identity, identity.Usable() ? UsbPortIdentityText(identity) : std::string());
    }
    EXPECT_EQ(16, LatencyTimerOfDevice(sysfs.Root(), pty));
    EXPECT_EQ(16, LatencyTimerOfDevice(sysfs.Root(), tree.PathOf("dev/ttyUSB1")));
    EXPECT_EQ(1, LatencyTimerOfDevice(sysfs.Root(), tree.PathOf("dev/ttyUSB2"))) << "by its name";
    EXPECT_EQ(-1, LatencyTimerOfDevice(sysfs.Root(), tree.PathOf("dev/ttyUSB9")));
    EXPECT_EQ(-1, LatencyTimerOfDevice(sysfs.Root(), ptys.Slave())) << "a device sysfs does not know";

    std::vector<std::string> names;
    for (const auto& [tty, identity] : UsbTtys(sysfs.Root()))
        names.push_back(tty);
    EXPECT_EQ((std::vector<std::string>{"ttyACM0", "ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyUSB3", "ttyUSB4"}), names);
}

}  // namespace

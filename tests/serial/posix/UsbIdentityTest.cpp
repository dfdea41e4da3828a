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

}  // namespace

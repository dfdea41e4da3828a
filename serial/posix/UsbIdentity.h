#pragma once
#include <string>
#include <utility>
#include <vector>

#include "serial/PortListing.h"

// What sysfs tells of the USB adapter behind a tty: the tty's device link leads
// to its USB interface (ttyACM) or to a port below it (ttyUSB); the USB device
// is the nearest folder above that has an idVendor. `sysRoot` stands for /sys.
// Nothing is opened on the device itself. Empty for a tty with no USB adapter
// (a UART, a pty) or one sysfs does not show.
UsbFacts ReadUsbFacts(const std::string& sysRoot, const std::string& ttyName);

// The same for the device a path leads to (through any links: by-id, a port map
// entry): found by its device number under dev/char, as udev finds it, else by
// the name the path ends at.
UsbFacts UsbFactsOfDevice(const std::string& sysRoot, const std::string& path);

// The ttys (names as in /sys/class/tty) whose USB adapter has the serial number
// `serial`, in name order: none, one, or several (two adapters sold with one
// serial number, or one adapter with several ports).
std::vector<std::string> TtysWithUsbSerial(const std::string& sysRoot, const std::string& serial);

// Which port of which USB adapter a tty is: what stays the same whatever node
// (ttyUSB0, ttyUSB1 ...) the kernel gives it this time. The interface and port
// tell the ports of a multi-port adapter apart (an FT2232's two interfaces, or
// two ports on one interface), as udev's /dev/serial/by-id names do.
struct UsbPortIdentity {
    std::string vendorId;         // "0403"
    std::string productId;        // "6001"
    std::string serial;           // the adapter's serial number; empty when it has none
    std::string interfaceNumber;  // "00": the USB interface's bInterfaceNumber
    std::string portNumber;       // "0": the usb-serial port's port_number (ttyUSB); empty for ttyACM

    // An adapter with a serial number, as sysfs showed it whole: only such a one
    // can be told from another adapter of its kind.
    bool Usable() const;
};

bool operator==(const UsbPortIdentity& a, const UsbPortIdentity& b);

// "usb:0403:6001:A10K3XYZ:if00-port0" (a ttyACM: "usb:2e8a:000a:KV73-0042:if00"):
// the ids and the if/port part as sysfs and by-id write them; in the serial
// number '%', '/', ':', blanks and bytes outside printable ASCII are written %XX,
// so that the text splits at its colons and is never a path with folders in it.
std::string UsbPortIdentityText(const UsbPortIdentity& identity);
// The other way; false for any text not of that form (a path, a typo).
bool ParseUsbPortIdentity(const std::string& text, UsbPortIdentity& identity);

// The identity of tty `ttyName`; vendorId empty when no USB adapter is behind it.
UsbPortIdentity ReadUsbPortIdentity(const std::string& sysRoot, const std::string& ttyName);

// Every tty with a USB adapter behind it and that tty's identity, in name order.
std::vector<std::pair<std::string, UsbPortIdentity>> UsbTtys(const std::string& sysRoot);

// The latency timer of the USB serial port behind the device `path` leads to, in
// milliseconds, as the driver shows it (FTDI's: <tty>/device/latency_timer); -1
// where there is none. Read only.
int LatencyTimerOfDevice(const std::string& sysRoot, const std::string& path);

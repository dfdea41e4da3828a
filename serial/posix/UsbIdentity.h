#pragma once
#include <string>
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

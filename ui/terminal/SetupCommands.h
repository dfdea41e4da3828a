#pragma once
#include "ui/terminal/TerminalOptions.h"
#include "ui/terminal/Console.h"
#include "ui/terminal/TerminalSystem.h"

// udev-rule --port P: a udev rule for the USB adapter behind the port on standard
// output, with comment lines saying where it goes. Exit 0; 1 when the port is not
// there; 2 when the system knows no USB identity (ids and serial number) for it.
int PrintUdevRule(ITerminalSystem& system, IConsole& console, const PortArgument& port);

// The rule for `usb` (vendor, product and serial number known) on `port`; the
// device is named in the comments.
std::string UdevRuleText(const UsbFacts& usb, const std::string& port, const std::string& device);

// doctor: each finding, problems with their fixes. Exit 0 when nothing stands in
// the way, 1 otherwise.
int RunDoctor(ITerminalSystem& system, IConsole& console);

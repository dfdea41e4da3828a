#pragma once
#include <string>
#include <vector>

#include "serial/PeerNotices.h"

// The USB adapter behind a port, as the system knows it; empty where it knows nothing.
struct UsbFacts {
    std::string vendorId;      // "0403"
    std::string productId;     // "6001"
    std::string serial;        // the adapter's serial number
    std::string manufacturer;  // the adapter's own words: "FTDI"
    std::string product;       // "FT232R USB UART"
};

// A port as a list of the installed ports shows it.
struct PortListing {
    int port = 0;
    std::string device;  // what the system calls the device behind it; may be empty
    std::string heldBy;  // the program that holds it, when known (the serial test program)
    UsbFacts usb{};      // where the system knows it
    // What the system's own record of the port says, where it keeps one (Linux:
    // the port map entry's text, a path or usb:... for an adapter numbered by its identity).
    std::string link{};
    // The USB serial adapter's latency timer in milliseconds, where its driver shows one (FTDI); -1 where not.
    int latencyTimerMs = -1;
};

// What the dialog says when the system lists no serial port at all.
extern const char kNoPortsInstalledText[];

// The COM number that a port list entry's data names ("COM7", any case, nothing
// more); 0 for anything else.
int ComNumberOf(const std::string& data);

// Whether a window title of the serial test program names `port`: "COM<port>" in
// any case, as a whole number ("COM5", not the start of "COM50").
bool PeerTitleNamesPort(const std::string& title, int port);

// Names the serial test program as the holder of each port that one of its
// visible windows names in its title.
void NameHolders(std::vector<PortListing>& ports, const std::vector<PeerWindow>& windows);

// The remembered port as the settings store holds it: a COM number, or kNoPort
// for anything else a store may hold.
int RememberedPortFrom(int stored);

/*
 * Matches text against COM names without regard to case. Data from the port list must equal a
 * name, while a window title need only contain one; NameHolders uses the title match to mark who
 * holds a listed port.
 */
#include "serial/PortListing.h"

#include <cctype>

#include "serial/ComPorts.h"

const char kNoPortsInstalledText[] = "There are no serial ports installed on this computer.     ";

namespace {

char Upper(char c)
{
    // The cast matters: toupper is undefined for the negative values a plain char can have.
    return char(std::toupper(static_cast<unsigned char>(c)));
}

bool EqualIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i]))
            return false;
    return true;
}

}  // namespace

int ComNumberOf(const std::string& data)
{
    // Comparing with each whole name, instead of parsing digits, makes "COM07" and "COM7 " give 0.
    for (int n = kFirstComPort; n <= kLastComPort; ++n)
        if (EqualIgnoringCase(data, ComPortName(n)))
            return n;
    return 0;
}

bool PeerTitleNamesPort(const std::string& title, int port)
{
    std::string upper = title;
    for (char& c : upper)
        c = Upper(c);
    const std::string name = ComPortName(port);
    // For port 5 and "COM50 COM5", the hit at 0 is followed by a digit, so the search resumes at 1
    // and accepts the hit at 6.
    for (size_t at = upper.find(name); at != std::string::npos; at = upper.find(name, at + 1)) {
        const size_t end = at + name.size();
        if (end == upper.size() || !std::isdigit(static_cast<unsigned char>(upper[end])))
            return true;
    }
    return false;
}

void NameHolders(std::vector<PortListing>& ports, const std::vector<PeerWindow>& windows)
{
    for (const PeerWindow& window : windows) {
        if (!window.visible || !IsPeerTitle(window.title))
            continue;
        for (PortListing& listed : ports)
            if (PeerTitleNamesPort(window.title, listed.port))
                listed.heldBy = "the serial test program";
    }
}

int RememberedPortFrom(int stored)
{
    return stored >= kFirstComPort && stored <= kLastComPort ? stored : kNoPort;
}

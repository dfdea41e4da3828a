/*
 * Checks the helpers behind a list of ports: reading a COM number from a name, marking the ports
 * that a window title names, and turning a stored number into a port or kNoPort.
 */
#include "serial/PortListing.h"

#include <gtest/gtest.h>

#include "serial/ComPorts.h"

// Zero is the answer for anything but COM1 to COM100 in any case. A leading zero or a trailing
// space already spoils the name.
TEST(PortListing, ComNumbersAreReadAsTheScanReadsThem)
{
    const std::pair<const char*, int> cases[] = {
        {"COM1", 1}, {"com7", 7}, {"Com100", 100}, {"COM0", 0},   {"COM101", 0},
        {"COM07", 0}, {"COM7 ", 0}, {"COM", 0},     {"LPT1", 0}, {"", 0},
    };
    for (const auto& [data, number] : cases)
        EXPECT_EQ(ComNumberOf(data), number) << data;
}

TEST(PortListing, TheSerialTestProgramHoldsThePortsItsVisibleWindowsName)
{
    struct Case {
        const char* title;
        bool visible;
        bool holds5;
    };
    const Case cases[] = {
        {"Halvex Serial Test Program - COM5", true, true},
        {"Halvex Serial Test Program - com5", true, true},
        {"Halvex Serial Test Program COM5 (38400)", true, true},  // named in the middle, as on either system
        {"HALVEX LINKPROBE COM5", true, true},
        {"Halvex Serial Test Program - COM50", true, false},  // not the start of another number
        {"Halvex Serial Test Program - COM5", false, false},  // a hidden window holds nothing the user sees
        {"Notepad - COM5", true, false},                      // another program's window
        {"Halvex Serial Test Program", true, false},
    };
    for (const Case& c : cases) {
        // Ports 5 and 50 are listed together, so a title naming one shows at once if the other is
        // marked by mistake.
        std::vector<PortListing> ports{{5, "/dev/ttyUSB0", {}}, {50, "", {}}};
        NameHolders(ports, {PeerWindow{1, c.visible, c.title}});
        EXPECT_EQ(ports[0].heldBy, c.holds5 ? "the serial test program" : "") << c.title;
        // A plain search is enough, because the single title with COM50 is visible and matches.
        EXPECT_EQ(ports[1].heldBy.empty(), std::string(c.title).find("COM50") == std::string::npos) << c.title;
    }
}

TEST(PortListing, ARememberedValueThatIsNoComNumberMeansNone)
{
    const std::pair<int, int> cases[] = {{1, 1}, {7, 7}, {100, 100}, {0, kNoPort}, {101, kNoPort}, {-1, kNoPort},
                                         {-7, kNoPort}, {255, kNoPort}};
    for (const auto& [stored, port] : cases)
        EXPECT_EQ(RememberedPortFrom(stored), port) << stored;
}

#pragma once
#include <functional>
#include <memory>
#include <string>

#include "ui/UpdateHistory.h"

// The history's system parts for the terminal program.
struct TerminalHistory {
    IHistoryStore& store;  // the history of this computer's updates
    ISha256& sha256;
    // A store for --log FILE.
    std::function<std::unique_ptr<IHistoryStore>(const std::string& path)> openLog;
    std::function<PortFacts(int port)> describePort;  // none: nothing known of the port
    // The device node a device path leads to (a /dev/serial/by-id/ link, a port
    // map entry), as the records name it; empty when it leads nowhere now. None:
    // the path as given.
    std::function<std::string(const std::string& path)> deviceNode;
};

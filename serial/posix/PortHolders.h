#pragma once
#include <string>
#include <vector>

// A process that has a device open.
struct PortHolder {
    long pid = 0;
    std::string name;  // its command name (comm), as ps shows it
};

// The processes other than `self` that hold the device `path` leads to, found
// through the open files under `procRoot` (/proc) and in pid order. Only what the
// user may read is seen: another user's processes are passed over, and nothing
// is changed or signalled.
std::vector<PortHolder> ProcessesHolding(const std::string& procRoot, const std::string& path, long self);

// "ModemManager (pid 812)", several joined by ", "; empty for none.
std::string HoldersText(const std::vector<PortHolder>& holders);

// The processes whose command name (comm) is `name`, in pid order.
std::vector<PortHolder> ProcessesNamed(const std::string& procRoot, const std::string& name);

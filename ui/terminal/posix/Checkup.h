#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/terminal/TerminalSystem.h"

// What the doctor command looks at on Linux, each part replaceable so that tests
// run on a fake tree: the port map, /dev (the nodes of USB adapters), /proc
// (ModemManager, brltty), /sys (the USB adapters and their latency timers), udev's database under /run and its rule folders, /etc/group, and the
// process's own user and groups. Nothing is changed.
struct CheckupSystem {
    std::string portMapDir;
    std::string devRoot = "/dev";
    std::string procRoot = "/proc";
    std::string sysRoot = "/sys";
    std::string runRoot = "/run";  // udev's database: <run>/udev/data/c<major>:<minor>
    std::string groupFile = "/etc/group";
    // Later folders' rules are overridden by a file of the same name in an earlier one.
    std::vector<std::string> udevRuleDirs = {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d",
                                             "/lib/udev/rules.d"};
    std::string user;           // the user's name
    uid_t uid = 0;              // the process's effective user
    std::vector<gid_t> groups;  // the process's groups (its own and the supplementary ones)
    // Whether the process may open `device` for reading and writing now (ACLs included).
    std::function<bool(const std::string& device)> mayOpen;
};

// The process's own user, groups and access; the roots as the system has them.
CheckupSystem ThisProcessCheckup(std::string portMapDir);

std::vector<CheckupFinding> Checkup(const CheckupSystem& system);

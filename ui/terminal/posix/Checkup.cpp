#include "ui/terminal/posix/Checkup.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "serial/ComPorts.h"
#include "serial/posix/PortHolders.h"
#include "serial/posix/PortMap.h"
#include "serial/posix/UsbIdentity.h"

namespace {

struct GroupEntry {
    std::string name;
    std::vector<std::string> members;
};

// The group `gid` as /etc/group names it; its number as text when it has no entry.
GroupEntry GroupOf(const std::string& groupFile, gid_t gid)
{
    std::ifstream in(groupFile);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, ':');)
            fields.push_back(field);
        if (fields.size() < 3 || fields[2] != std::to_string(gid))
            continue;
        GroupEntry entry{fields[0], {}};
        if (fields.size() > 3) {
            std::istringstream members(fields[3]);
            for (std::string member; std::getline(members, member, ',');)
                entry.members.push_back(member);
        }
        return entry;
    }
    return GroupEntry{std::to_string(gid), {}};
}

std::string Pids(const std::vector<PortHolder>& processes)
{
    std::string text;
    for (const PortHolder& p : processes)
        text += (text.empty() ? "pid " : ", ") + std::to_string(p.pid);
    return text;
}

struct PresentPort {
    int number = 0;
    std::string device;  // the map's link target
    struct stat node {};
};

void CheckAccess(const CheckupSystem& system, const PresentPort& port, std::vector<CheckupFinding>& findings)
{
    const std::string name = ComPortName(port.number) + " (" + port.device + ")";
    if (system.mayOpen && system.mayOpen(port.device)) {
        findings.push_back({false, name + ": you may use it", ""});
        return;
    }
    const GroupEntry group = GroupOf(system.groupFile, port.node.st_gid);
    const bool inGroup =
        std::find(system.groups.begin(), system.groups.end(), port.node.st_gid) != system.groups.end();
    const bool listed =
        std::find(group.members.begin(), group.members.end(), system.user) != group.members.end();
    if (port.node.st_gid == 0 || inGroup) {
        findings.push_back({true, name + ": you may not use it (its group is " + group.name + ")",
                            "ask your administrator for access, for example with the rule that "
                            "kv73-flash udev-rule --port " + ComPortName(port.number) + " prints"});
    } else if (listed) {
        findings.push_back({true, name + ": you were added to its group " + group.name +
                                      ", but this login started before that",
                            "log out and in again (or start a shell in the group: newgrp " + group.name + ")"});
    } else {
        findings.push_back({true, name + ": you are not in its group " + group.name,
                            "sudo usermod -aG " + group.name + " " + (system.user.empty() ? "$USER" : system.user) +
                                ", then log out and in again"});
    }
}

// Whether udev has marked the device for ModemManager to leave alone.
bool IgnoredByModemManager(const CheckupSystem& system, const PresentPort& port)
{
    std::ifstream data(system.runRoot + "/udev/data/c" + std::to_string(major(port.node.st_rdev)) + ":" +
                       std::to_string(minor(port.node.st_rdev)));
    for (std::string line; std::getline(data, line);)
        if (line == "E:ID_MM_DEVICE_IGNORE=1")
            return true;
    return false;
}

// brltty's rules that udev reads: a file of the same name in an earlier folder
// (a link to /dev/null, an empty file) takes its place.
std::vector<std::string> BrlttyRules(const CheckupSystem& system)
{
    std::vector<std::string> rules;
    std::vector<std::string> seen;
    for (const std::string& dir : system.udevRuleDirs) {
        DIR* d = opendir(dir.c_str());
        if (d == nullptr)
            continue;
        std::vector<std::string> names;
        while (const dirent* e = readdir(d))
            names.push_back(e->d_name);
        closedir(d);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            if (name.size() < 6 || name.compare(name.size() - 6, 6, ".rules") != 0)
                continue;
            if (std::find(seen.begin(), seen.end(), name) != seen.end())
                continue;
            seen.push_back(name);
            if (name.find("brltty") == std::string::npos)
                continue;
            struct stat st {};
            const std::string path = dir + "/" + name;
            if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
                rules.push_back(path);
        }
    }
    return rules;
}

}  // namespace

CheckupSystem ThisProcessCheckup(std::string portMapDir)
{
    CheckupSystem system;
    system.portMapDir = std::move(portMapDir);
    system.uid = geteuid();
    if (const passwd* user = getpwuid(system.uid))
        system.user = user->pw_name;
    const int count = getgroups(0, nullptr);
    if (count > 0) {
        system.groups.resize(size_t(count));
        system.groups.resize(size_t(std::max(0, getgroups(count, system.groups.data()))));
    }
    system.groups.push_back(getegid());
    system.mayOpen = [](const std::string& device) { return access(device.c_str(), R_OK | W_OK) == 0; };
    return system;
}

std::vector<CheckupFinding> Checkup(const CheckupSystem& system)
{
    std::vector<CheckupFinding> findings;
    std::vector<PresentPort> present;

    // The port map and where its links lead.
    struct stat dir {};
    if (system.portMapDir.empty()) {
        findings.push_back({true, "The port map has no folder: none of KV73_PORT_MAP, XDG_CONFIG_HOME and HOME is set",
                            "export KV73_PORT_MAP=/path/to/kv73update/ports"});
    } else if (stat(system.portMapDir.c_str(), &dir) != 0) {
        // A machine where nothing has run yet: the programs make the map as they
        // first look for ports, so nothing needs doing.
        findings.push_back({false, "The port map folder " + system.portMapDir +
                                       " is not there yet; the programs make it when they first look for ports",
                            ""});
    } else if (!S_ISDIR(dir.st_mode)) {
        findings.push_back({true, "The port map " + system.portMapDir + " is not a folder",
                            "move it away, or set KV73_PORT_MAP to a folder for the port map"});
    } else {
        const PortMap map(system.portMapDir, system.devRoot, system.sysRoot, system.procRoot);
        const size_t summary = findings.size();
        int links = 0;
        for (const PortMapLink& link : map.Links()) {
            ++links;
            const std::string name = ComPortName(link.port);
            PresentPort port;
            port.number = link.port;
            if (link.adapter) {
                // The entry follows its adapter: while the adapter is away the number
                // waits for it. Nothing is broken, and removing the entry would give
                // the adapter a new number when it comes back, so it is never offered.
                if (link.devices.empty()) {
                    findings.push_back({false, name + " follows the USB adapter " + link.target +
                                                   ", which is not plugged in; the number is kept for it", ""});
                    continue;
                }
                if (link.devices.size() > 1) {
                    std::string devices;
                    for (const std::string& device : link.devices)
                        devices += (devices.empty() ? "" : ", ") + device;
                    findings.push_back({true, name + " follows the USB adapter " + link.target + ", but " +
                                                  std::to_string(link.devices.size()) +
                                                  " adapters carry that identity now (" + devices + "), so " + name +
                                                  " leads to none of them",
                                        "unplug all but the adapter " + name + " is for; meanwhile each of them has "
                                        "a COM number of its own by its device (kv73-flash list)"});
                    continue;
                }
                port.device = link.devices.front();
            } else {
                port.device = map.Resolve(link.port);
            }
            const std::string entry = system.portMapDir + "/" + name;
            if (stat(port.device.c_str(), &port.node) != 0) {
                const int error = errno;
                if (error == ELOOP)
                    findings.push_back({true, name + " is a link that leads back to itself (" + port.device +
                                                  "), not to a device",
                                        "remove the link: rm " + entry});
                else if (error == ENOENT || error == ENOTDIR)
                    findings.push_back({true, name + " leads to " + port.device + ", which is not there",
                                        "plug its adapter in, or remove the link: rm " + entry});
                else
                    findings.push_back({true, name + " leads to " + port.device + ", which cannot be looked at (" +
                                                  std::strerror(error) + ")",
                                        "check the folders on the way, or remove the link: rm " + entry});
                continue;
            }
            // Only a serial port can lead to a Base; a pseudo-terminal is taken for a simulated one.
            // A driver's table that cannot be read says nothing either way.
            bool known = true;
            const std::string type = S_ISCHR(port.node.st_mode) ? map.TtyDriverType(port.device, known) : "";
            if (known && type != "serial" && type != "pty:slave") {
                const char* what = type == "console" ? ", a virtual console, not a serial port"
                                   : !type.empty()   ? ", a terminal of the system's own, not a serial port"
                                                     : ", which is not a serial port";
                findings.push_back({true, name + " leads to " + port.device + what,
                                    "link it to the Base's port (for example: ln -sfn /dev/ttyUSB0 " + entry +
                                        "), or remove it: rm " + entry});
                continue;
            }
            present.push_back(port);
            // An older entry names the node the kernel gave the adapter; it is left
            // as the user has it, with the way to have it follow the adapter.
            const std::string identity = link.adapter ? std::string() : map.IdentityLink(port.device);
            if (!identity.empty())
                findings.push_back({false, name + " (" + port.device + ") is numbered by the node the kernel gave "
                                           "its USB adapter, and the adapter gets another number when it comes back "
                                           "on another node; to keep " + name + " with the adapter: ln -sfn " +
                                           identity + " " + system.portMapDir + "/" + name,
                                    ""});
        }
        findings.insert(findings.begin() + long(summary),
                        {false,
                         "The port map " + system.portMapDir + ": " + std::to_string(links) +
                             (links == 1 ? " COM number" : " COM numbers"),
                         ""});
    }

    for (const PresentPort& port : present) {
        CheckAccess(system, port, findings);
        // FTDI's driver holds received bytes up to its latency timer (16 ms unless
        // set lower), and every answer of the Base waits on it. The updater asks for
        // low latency while it has the port open and gives the old setting back at
        // close, so a higher timer is worth knowing, never a problem; it is not changed here.
        const int latency = LatencyTimerOfDevice(system.sysRoot, port.device);
        if (latency > 1)
            findings.push_back({false, ComPortName(port.number) + " (" + port.device + "): the adapter's latency timer is " +
                                           std::to_string(latency) + " ms; the updater asks the driver for low latency "
                                           "(1 ms) each time it opens the port and gives the old setting back at close",
                                ""});
    }

    // ModemManager opens new serial devices to look for a modem: on a Base's
    // port that is noise in the middle of an update.
    const std::vector<PortHolder> modemManager = ProcessesNamed(system.procRoot, "ModemManager");
    if (modemManager.empty()) {
        findings.push_back({false, "ModemManager is not running", ""});
    } else {
        for (const PresentPort& port : present) {
            if (UsbFactsOfDevice(system.sysRoot, port.device).vendorId.empty())
                continue;  // it looks at USB adapters only
            const std::string name = ComPortName(port.number) + " (" + port.device + ")";
            if (IgnoredByModemManager(system, port))
                findings.push_back({false, "ModemManager leaves " + name + " alone", ""});
            else
                findings.push_back({true, "ModemManager (" + Pids(modemManager) + ") may open " + name +
                                              " to look for a modem, which disturbs an update",
                                    "install the rule that kv73-flash udev-rule --port " + ComPortName(port.number) +
                                        " prints (it tells ModemManager to leave the adapter alone), or: sudo "
                                        "systemctl stop ModemManager"});
        }
    }

    // brltty takes many USB serial adapters for braille displays and claims them
    // as they are plugged in: their port goes away at once.
    const std::vector<PortHolder> brltty = ProcessesNamed(system.procRoot, "brltty");
    const std::vector<std::string> rules = BrlttyRules(system);
    if (!brltty.empty())
        findings.push_back({true, "brltty (" + Pids(brltty) + ") is running; it claims some USB serial adapters as "
                                  "braille displays",
                            "without a braille display: sudo systemctl disable --now brltty-udev.service "
                            "brltty.service, then plug the adapter in again"});
    for (const std::string& rule : rules) {
        const std::string name = rule.substr(rule.find_last_of('/') + 1);
        findings.push_back({true, "brltty's udev rules " + rule + " claim some USB serial adapters as braille displays",
                            "without a braille display: sudo ln -s /dev/null /etc/udev/rules.d/" + name +
                                ", then plug the adapter in again"});
    }
    if (brltty.empty() && rules.empty())
        findings.push_back({false, "brltty does not claim USB serial adapters", ""});
    return findings;
}

#include "ui/terminal/ChoosePorts.h"

#include <map>
#include <set>
#include <utility>

#include "serial/ComPorts.h"

namespace {

// --port: each name turned into its COM number. False when a name cannot be numbered.
bool ResolveNamedPorts(ITerminalSystem& system, IFlashEvents& notices, const std::vector<PortArgument>& named,
                       std::vector<ChosenPort>& ports)
{
    for (const PortArgument& argument : named) {
        int number = argument.number;
        if (number == 0) {
            const PortLookup found = system.FindPort(argument.device, argument.usbSerial);
            if (found.port == 0 && !found.missing) {
                Say(notices, "", found.error, true);
                return false;
            }
            // Nothing there by that name: the run finds no port, as it does for
            // a COM number with nothing behind it (kNoPort is never listed).
            number = found.port != 0 ? found.port : kNoPort;
        }
        ports.push_back({number, argument.number != 0 ? ComPortName(number) : argument.text});
    }
    return true;
}

// No --port: every port listed (--all), else the remembered one, else the only one.
bool PickListedPorts(ITerminalSystem& system, IFlashEvents& notices, bool all, PortsChosen& result)
{
    const std::vector<PortListing> listed = system.ListPorts();
    if (listed.empty()) {
        Say(notices, "", kNoPortsInstalledText, true);
        Say(notices, "", "Connect the Base, check that its USB driver is installed, and run the command again.", true);
        result.noPorts = true;
        return false;
    }
    if (all) {
        result.choice = PortChoice::All;
        for (const PortListing& port : listed)
            result.ports.push_back({port.port, ComPortName(port.port)});
        return true;
    }
    result.choice = PortChoice::Remembered;
    const int remembered = system.RememberedPort();
    for (const PortListing& port : listed)
        if (port.port == remembered)
            result.ports.push_back({port.port, ComPortName(port.port)});
    if (result.ports.empty() && listed.size() == 1) {
        result.choice = PortChoice::OnlyPort;
        result.ports.push_back({listed[0].port, ComPortName(listed[0].port)});
    }
    if (result.ports.empty()) {
        std::string names;
        for (const PortListing& port : listed)
            names += (names.empty() ? "" : ", ") + ComPortName(port.port);
        Say(notices, "",
            "Several serial ports are installed (" + names +
                ") and none was used for an update before: choose with --port, or use --all.",
            true);
        return false;
    }
    return true;
}

// False, saying which, when two of `ports` are one: one name given twice, two
// names of one COM number, or two COM numbers that lead to one device (two runs
// on one Base).
bool RefuseDuplicates(ITerminalSystem& system, IFlashEvents& notices, const std::vector<ChosenPort>& ports)
{
    std::map<int, std::string> seen;             // the first name given for each port
    std::map<std::string, std::string> devices;  // the first name given for each device
    std::set<std::string> missing;               // the names that lead nowhere
    for (const auto& [number, label] : ports) {
        if (number == kNoPort && !missing.insert(label).second) {
            Say(notices, "", label + " is given twice; each Base needs a port of its own.", true);
            return false;
        }
        const auto [first, isNew] = number == kNoPort ? std::make_pair(seen.end(), true) : seen.emplace(number, label);
        if (!isNew) {
            Say(notices, "",
                (first->second == label ? label + " is given twice"
                                        : label + " and " + first->second + " are the same port (" +
                                              ComPortName(number) + ")") +
                    "; each Base needs a port of its own.",
                true);
            return false;
        }
        const std::string device = number == kNoPort ? std::string() : system.DeviceOfPort(number);
        const auto [firstOfDevice, isNewDevice] = devices.emplace(device, label);
        if (!device.empty() && !isNewDevice) {
            Say(notices, "",
                label + " and " + firstOfDevice->second + " are the same port (" + device +
                    "); each Base needs a port of its own.",
                true);
            return false;
        }
    }
    return true;
}

// Why these ports, in one line before the runs: a remembered port may not be
// the one the user has in mind.
void SayWhy(IFlashEvents& notices, const PortsChosen& result)
{
    std::string names;
    for (const ChosenPort& port : result.ports)
        names += (names.empty() ? "" : ", ") + port.label;
    FlashEvent event;
    event.stage = Stage::Notice;
    event.choice = result.choice;
    switch (result.choice) {
    case PortChoice::Remembered:
        event.message = "using " + names + ", remembered from the last update";
        break;
    case PortChoice::OnlyPort:
        event.message = "using " + names + ", the only port found";
        break;
    case PortChoice::All:
        event.message = "using " + names + " (--all)";
        break;
    default:
        event.message = "using " + names + " (--port)";
        break;
    }
    notices.Report(event);
}

}  // namespace

PortsChosen ChoosePorts(ITerminalSystem& system, IFlashEvents& notices, const TerminalOptions& options)
{
    PortsChosen result;
    // Without a way to number ports, none can be chosen: say what is missing.
    const std::string problem = system.PortsProblem();
    if (!problem.empty()) {
        Say(notices, "", problem, true);
        result.noPorts = true;
        return result;
    }
    const bool found = !options.ports.empty() ? ResolveNamedPorts(system, notices, options.ports, result.ports)
                                              : PickListedPorts(system, notices, options.all, result);
    if (!found || !RefuseDuplicates(system, notices, result.ports))
        return result;
    SayWhy(notices, result);
    result.chosen = true;
    return result;
}

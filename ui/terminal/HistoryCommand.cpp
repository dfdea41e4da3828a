#include "ui/terminal/HistoryCommand.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "serial/ComPorts.h"

namespace {

// How many records wait to be put in time order before the oldest of them is
// shown: enough for every run that can overlap another (a record is written at
// its run's end, and stamped with its start), while a history of any size is
// shown in little memory.
constexpr size_t kOrderWindow = 4096;

// A port as the history is filtered by it: a device path also as the node it
// leads to, which is what a record names (a by-id link, say, never is one).
struct PortFilter {
    PortArgument port;
    std::string node;  // empty: none, or the path itself
};

bool Wanted(const RecordSummary& record, const TerminalOptions& options, const std::vector<PortFilter>& ports)
{
    if (!options.since.empty() && record.time.compare(0, options.since.size(), options.since) < 0)
        return false;
    if (ports.empty())
        return true;
    for (const PortFilter& filter : ports) {
        const PortArgument& port = filter.port;
        // A device by its device alone: another device that had the same COM
        // number is not this one.
        const bool match = port.number != 0          ? record.port == ComPortName(port.number)
                           : !port.usbSerial.empty() ? record.usbSerial == port.usbSerial
                                                     : !record.device.empty() && (record.device == port.device ||
                                                                                  record.device == filter.node);
        if (match)
            return true;
    }
    return false;
}

std::string TextLine(const RecordSummary& record)
{
    std::string text = record.time + "  " + (record.port.empty() ? std::string("-") : record.port) + "  " +
                       record.outcome + "  " + std::to_string(record.pagesSent) + "/" +
                       std::to_string(record.pages) + " pages  " + record.packageVersion + "  " + record.firmwareFile;
    if (!record.sha256.empty())
        text += "  sha256 " + record.sha256.substr(0, 16);
    return text + "\n";
}

}  // namespace

int RunHistoryCommand(const TerminalHistory* history, IConsole& console, IFlashEvents& notices,
                      const TerminalOptions& options)
{
    if (history == nullptr) {
        Say(notices, "", "This program keeps no update history.", true);
        return exitcode::kFailed;
    }
    // Newest last: runs on several ports end (and are written) in another order than
    // they began. Each record waits, as its output line, in a window ordered by its
    // time (and, for the same time, by its place in the file).
    std::vector<PortFilter> ports;
    for (const PortArgument& port : options.ports)
        ports.push_back({port, !port.device.empty() && history->deviceNode ? history->deviceNode(port.device)
                                                                          : std::string()});
    std::map<std::pair<std::string, uint64_t>, std::string> waiting;
    uint64_t lineNumber = 0;
    uint64_t unreadable = 0;
    const std::function<void(const std::string&)> each = [&](const std::string& line) {
        ++lineNumber;
        RecordSummary record;
        if (!ReadRecordLine(line, record)) {  // a line of another kind, or cut short
            ++unreadable;
            return;
        }
        if (!Wanted(record, options, ports))
            return;
        waiting.emplace(std::make_pair(record.time, lineNumber), options.json ? line + "\n" : TextLine(record));
        if (waiting.size() > kOrderWindow) {
            console.Out(waiting.begin()->second);
            waiting.erase(waiting.begin());
        }
    };
    std::string error;
    const bool read = history->store.ReadLines(each, error);
    for (const auto& [key, text] : waiting)
        console.Out(text);
    if (!read) {
        Say(notices, "", "The update history " + history->store.Location() + " could not be read: " + error, true);
        return exitcode::kFailed;
    }
    // Said, not left out silently: such a line may be a record cut short.
    if (unreadable > 0)
        Say(notices, "",
            (unreadable == 1 ? std::string("1 line") : std::to_string(unreadable) + " lines") +
                " of the update history " + history->store.Location() + (unreadable == 1 ? " is" : " are") +
                " not a record that can be read, and " + (unreadable == 1 ? "is" : "are") + " not shown.",
            true);
    return exitcode::kUpdated;
}

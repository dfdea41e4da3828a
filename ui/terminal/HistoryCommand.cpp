#include "ui/terminal/HistoryCommand.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "serial/ComPorts.h"

int RunHistoryCommand(const TerminalHistory* history, IConsole& console, IFlashEvents& notices,
                      const TerminalOptions& options)
{
    if (history == nullptr) {
        Say(notices, "", "This program keeps no update history.", true);
        return exitcode::kFailed;
    }
    std::vector<std::string> lines;
    std::string error;
    if (!history->store.ReadLines(lines, error)) {
        Say(notices, "", "The update history " + history->store.Location() + " could not be read: " + error, true);
        return exitcode::kFailed;
    }
    // Newest last: runs on several ports end (and are written) in another order than they began.
    std::vector<std::pair<RecordSummary, const std::string*>> records;
    for (const std::string& line : lines) {
        RecordSummary record;
        if (ReadRecordLine(line, record))  // a line of another kind (or cut short by a full disk) is left out
            records.emplace_back(record, &line);
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const auto& a, const auto& b) { return a.first.time < b.first.time; });
    for (const auto& [record, line] : records) {
        if (!options.since.empty() && record.time.compare(0, options.since.size(), options.since) < 0)
            continue;
        if (!options.ports.empty()) {
            bool match = false;
            for (const PortArgument& port : options.ports)
                match = match || (port.number != 0        ? record.port == ComPortName(port.number)
                                  : !port.usbSerial.empty() ? record.usbSerial == port.usbSerial
                                                            : record.device == port.device);
            if (!match)
                continue;
        }
        if (options.json) {
            console.Out(*line + "\n");
            continue;
        }
        std::string text = record.time + "  " + (record.port.empty() ? std::string("-") : record.port) + "  " +
                           record.outcome + "  " + std::to_string(record.pagesSent) + "/" +
                           std::to_string(record.pages) + " pages  " + record.packageVersion + "  " +
                           record.firmwareFile;
        if (!record.sha256.empty())
            text += "  sha256 " + record.sha256.substr(0, 16);
        console.Out(text + "\n");
    }
    return exitcode::kUpdated;
}

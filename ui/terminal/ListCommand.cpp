/*
 * Prints the system's port list either as JSON objects or as aligned text, and turns the result
 * into an exit code. The list is fetched once; an empty one is then checked for a reported problem
 * before either form is chosen. Both forms leave out what is not known about a port, but only the
 * JSON form tests each USB field on its own.
 */
#include "ui/terminal/ListCommand.h"

#include <utility>

#include "serial/ComPorts.h"
#include "ui/terminal/JsonOutput.h"

int RunListCommand(ITerminalSystem& system, IConsole& console, IFlashEvents& notices, const TerminalOptions& options,
                   const std::function<int64_t()>& utcNow)
{
    const std::vector<PortListing> ports = system.ListPorts();
    // An empty list alone is no failure: only a problem text makes it one. Without it, text output
    // says that there are no ports, and JSON output has no lines.
    if (ports.empty()) {
        const std::string problem = system.PortsProblem();
        if (!problem.empty()) {
            Say(notices, "", problem, true);
            return exitcode::kFailed;
        }
    }
    if (options.json) {
        // Taken once before the loop, so that all objects of one listing carry the same time.
        const int64_t timeMs = utcNow();
        for (const PortListing& port : ports) {
            nlohmann::ordered_json object = jsonline::Begin(timeMs);
            object["port"] = ComPortName(port.port);
            if (!port.device.empty())
                object["device"] = port.device;
            if (!port.heldBy.empty())
                object["held_by"] = port.heldBy;
            // The history's names for the ids and the serial number.
            const std::pair<const char*, const std::string*> usb[] = {
                {"usb_vendor", &port.usb.vendorId},         {"usb_product", &port.usb.productId},
                {"usb_serial", &port.usb.serial},           {"usb_manufacturer", &port.usb.manufacturer},
                {"usb_product_name", &port.usb.product}};
            for (const auto& [key, value] : usb)
                if (!value->empty())
                    object[key] = *value;
            // Zero is a value and is written; a negative number leaves the key out.
            if (port.latencyTimerMs >= 0)
                object["latency_timer_ms"] = port.latencyTimerMs;
            console.Out(jsonline::Line(object));
        }
        return exitcode::kUpdated;
    }
    if (ports.empty()) {
        console.Out(std::string(kNoPortsInstalledText) + "\n");
        return exitcode::kUpdated;
    }
    for (const PortListing& port : ports) {
        std::string line = ComPortName(port.port);
        // Pads the name to a column of 7: four characters get 3 blanks, while 7 or more get one,
        // so that name and device never run together.
        line.append(line.size() < 7 ? 7 - line.size() : 1, ' ');
        line += port.device.empty() ? std::string("-") : port.device;
        // The vendor id decides for the whole USB part: without it, a serial number or product
        // name is not shown here either.
        if (!port.usb.vendorId.empty()) {
            line += "  USB " + port.usb.vendorId + ":" + port.usb.productId;
            if (!port.usb.serial.empty())
                line += " serial " + port.usb.serial;
            // The blank between the names is added only when both are there, so one alone has no
            // stray blank.
            const bool both = !port.usb.manufacturer.empty() && !port.usb.product.empty();
            const std::string words = port.usb.manufacturer + (both ? " " : "") + port.usb.product;
            if (!words.empty())
                line += " (" + words + ")";
        }
        if (!port.heldBy.empty())
            line += "  (held by " + port.heldBy + ")";
        // -v: what the system's entry for the number holds, where that is not the
        // device itself, and the adapter's latency timer.
        std::string more;
        if (options.verbose && !port.link.empty() && port.link != port.device)
            more = "entry " + port.link;
        if (options.verbose && port.latencyTimerMs >= 0)
            more += (more.empty() ? "" : ", ") + std::string("latency timer ") + std::to_string(port.latencyTimerMs) +
                    " ms";
        // Goes on a second line, indented by 7 to stand under the device column.
        if (!more.empty())
            line += "\n       " + more;
        console.Out(line + "\n");
    }
    return exitcode::kUpdated;
}

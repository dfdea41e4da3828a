/*
 * Turns the command line into a FlashOptions and a ParseResult that tells the caller whether to go
 * on, or what to print and which exit code to give. CLI11 makes the first pass, covering spelling,
 * ranges and options that exclude each other, and writes into the options through references. What
 * it cannot judge follows in a fixed order: --version, the port texts one by one, then the rules
 * of the subcommands. Nothing is printed here: the parser's text and the errors made here travel
 * back in the result.
 */
#include "ui/terminal/FlashOptions.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "app/Product.h"
#include "app/Version.h"
#include "serial/ComPorts.h"
#include "ui/terminal/HistoryOptions.h"
#include "ui/terminal/JsonOutput.h"
#include "ui/terminal/SetupOptions.h"

namespace {

bool AllDigits(const std::string& text)
{
    // The limit of three characters keeps std::stoi in range for the caller, at most 999. A longer
    // run of digits counts as no number, so "COM1234" gets the general message on port forms, not
    // the one on COM numbers.
    if (text.empty() || text.size() > 3)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::string Footer(const std::string& name, bool devicePaths)
{
    std::string text =
        "\nExamples:\n"
        "  " + name + "                      update the Base on the remembered (or only) port\n"
        "  " + name + " --port COM7          update the Base on COM7 (\"7\" means the same)\n"
        "  " + name + " -p 7 -p 8 -p 9       update three Bases at once\n"
        "  " + name + " --all --json         every port found; one JSON object per line\n"
        "  " + name + " --repeat -p 7        workshop loop: the next Base on COM7, and the next ...\n"
        "  " + name + " list                 the serial ports found\n"
        "  " + name + " check                the firmware package: version, file, size, SHA-256\n"
        "  " + name + " history -p 7         the updates recorded on COM7 (--since 2026-12-01: from that day)\n";
    // Shown only where ParsePortArgument would take a device path, so the help offers no form that
    // is then refused.
    if (devicePaths)
        text += "  " + name + " --port /dev/ttyUSB0  a port given by its device\n";
    text +=
        "\nExit codes:\n"
        "  0    every Base was updated (list: the ports were listed)\n"
        "  1    one or more updates failed\n"
        "  2    bad usage, or a missing or invalid description or firmware file\n"
        "  130  interrupted (Ctrl-C)\n";
    return text;
}

// --json --version: the name and version as one object of the JSON stream.
std::string VersionLine(const std::string& name)
{
    // ordered_json keeps the order of insertion, so the name and version follow whatever Begin has
    // put in.
    nlohmann::ordered_json object = jsonline::Begin(SystemUtcMs());
    object["program"] = name;
    object["version"] = KV73_VERSION_TEXT;
    return jsonline::Line(object);
}

}  // namespace

// Tries a COM number, then a device path, then usb:. On success one of number, device and
// usbSerial is filled and `error` is left alone; on failure `error` holds the message and `port`
// still carries the text.
bool ParsePortArgument(const std::string& text, bool devicePaths, PortArgument& port, std::string& error)
{
    port = PortArgument();
    port.text = text;
    std::string digits = text;
    // More than three characters, so that something follows the prefix: "com12" becomes "12",
    // while a bare "COM" stays whole and fails the digit test.
    if (digits.size() > 3 && (digits[0] == 'C' || digits[0] == 'c') && (digits[1] == 'O' || digits[1] == 'o') &&
        (digits[2] == 'M' || digits[2] == 'm'))
        digits.erase(0, 3);
    if (AllDigits(digits)) {
        const int number = std::stoi(digits);
        if (number >= kFirstComPort && number <= kLastComPort) {
            port.number = number;
            return true;
        }
        // Digits fit no other form, so a number out of range ends here with a message of its own.
        error = "--port " + text + ": COM numbers go from " + std::to_string(kFirstComPort) + " to " +
                std::to_string(kLastComPort);
        return false;
    }
    if (devicePaths && !text.empty() && text[0] == '/') {
        port.device = text;
        return true;
    }
    // The prefix matches in either case, but the serial number is taken as typed: "USB:A10K3XYZ"
    // gives "A10K3XYZ".
    if (text.size() >= 4 && (text[0] == 'u' || text[0] == 'U') && (text[1] == 's' || text[1] == 'S') &&
        (text[2] == 'b' || text[2] == 'B') && text[3] == ':') {
        // Recognised even where it cannot be used, so that the user reads the reason and not the
        // general message.
        if (!devicePaths) {
            error = "--port " + text + ": a port is found by its USB serial number on Linux only; give it as COM7 or 7";
            return false;
        }
        port.usbSerial = text.substr(4);
        if (port.usbSerial.empty()) {
            error = "--port " + text + ": give the adapter's serial number after usb:, for example usb:A10K3XYZ";
            return false;
        }
        return true;
    }
    error = "--port " + text + ": give a port as COM7 or 7" +
            std::string(devicePaths ? ", a device path such as /dev/ttyUSB0, or usb:SERIAL" : "");
    return false;
}

ParseResult ParseFlashOptions(const std::vector<std::string>& arguments, const std::string& programName,
                              bool devicePaths, FlashOptions& options)
{
    // Cleared before the options are bound below, since CLI11 leaves the target of an option not
    // given as it was.
    options = FlashOptions();
    CLI::App app(product::ProgramTitle() + " from the terminal: " + programName + " " + KV73_VERSION_TEXT +
                     "\nUpdates the firmware of one or more " + product::kDisplayName +
                     "s, each on its own serial port, with the firmware package the window uses.",
                 programName);
    app.footer(Footer(programName, devicePaths));
    auto* version = app.add_flag("--version", "Print the program's name and version (with --json: as a JSON "
                                              "object) and exit. Example: --version");

    std::vector<std::string> ports;
    // In seconds; 0 stands for not given, as the range check accepts nothing below 1.
    double resetTimeout = 0;
    app.add_option("--dir", options.dir,
                   "Folder holding Tarnel_KV73_Base.txt and the firmware file it names (default: the "
                   "program's own folder). Example: --dir ./KV73-4.12")
        ->type_name("DIR");
    auto* port = app.add_option("-p,--port", ports,
                                devicePaths ? "Serial port of a Base; give it once per Base. COM7 or 7, or a "
                                              "device path. Example: --port COM7 --port /dev/ttyUSB1"
                                            : "Serial port of a Base; give it once per Base. COM7 or 7. "
                                              "Example: --port COM7 --port 8")
                     ->type_name("P")
                     ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    auto* all = app.add_flag("--all", options.all, "Update a Base on every port found. Example: --all");
    // CLI11 makes an exclusion mutual, so naming it on one of the two is enough.
    port->excludes(all);
    app.add_flag("--json", options.json,
                 "One JSON object per event on standard output (stage, port, page, pages, result, message), "
                 "and nothing else there. Example: --json");
    app.add_flag("--repeat", options.repeat,
                 "Workshop loop: after each Base, wait for the next one on the same port (unplug one, plug "
                 "in the next; with one port on a terminal, Enter also starts it). Ctrl-C ends it with the "
                 "tally. Example: --repeat --port COM7");
    auto* quiet = app.add_flag("-q,--quiet", options.quiet,
                               "Print only each Base's outcome line and the summary. Example: -q");
    auto* verbose =
        app.add_flag("-v,--verbose", options.verbose, "Print every stage with its time. Example: -v");
    quiet->excludes(verbose);
    app.add_flag("--no-remember", options.noRemember,
                 "Leave the port the window remembers as it is. Example: --no-remember");
    app.add_flag("--no-bell", options.noBell,
                 "No bell on each outcome of --repeat (there is none when not on a terminal). Example: --no-bell");
    auto* resetTimeoutOption = app.add_option("--reset-timeout", resetTimeout,
                   "Give up on a Base whose Reset button has not been pressed within SECONDS (default: wait "
                   "until interrupted; with --all when standard input is not a terminal: " +
                       std::to_string(kUnattendedAllResetTimeoutMs / 1000) +
                       "). Example: --reset-timeout 120")
        ->type_name("SECONDS")
        ->check(CLI::Range(1.0, 86400.0))
        // No comparison holds for a NaN, so the range lets "nan" through, as no limit at all.
        ->check([](const std::string& text) {
            return std::isnan(std::strtod(text.c_str(), nullptr)) ? "Value " + text + " is not a number of seconds"
                                                                  : std::string();
        });
    auto* list = app.add_subcommand("list", "List the serial ports found (with --json: as JSON objects).");
    list->fallthrough();  // "list --json" as well as "--json list"
    AddHistoryOptions(app, options);
    AddSetupCommands(app, options);

    // This overload of parse takes the arguments last first, because CLI11 pops them from the
    // back: "--port 7" goes in as "7", "--port".
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    ParseResult parsed;
    std::ostringstream out;
    std::ostringstream err;
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        // --help arrives here too, as an exception with code 0 whose text goes to `out`; usage
        // errors write to `err`.
        const int code = app.exit(e, out, err);
        parsed.proceed = false;
        // CLI11 numbers its kinds of error separately; they are all folded into kUsage.
        parsed.exitCode = code == 0 ? exitcode::kUpdated : exitcode::kUsage;
        parsed.out = out.str();
        parsed.err = err.str();
        return parsed;
    }
    // Tested after the whole parse, so --json counts on either side of --version, and before the
    // ports are read, so a malformed --port does not stop it.
    if (version->count() > 0) {
        parsed.proceed = false;
        parsed.exitCode = exitcode::kUpdated;
        parsed.out = options.json ? VersionLine(programName) : programName + " " + KV73_VERSION_TEXT + "\n";
        return parsed;
    }
    options.list = app.got_subcommand("list");
    options.history = app.got_subcommand("history");
    options.check = app.got_subcommand("check");
    // 1.5 becomes 1500. The largest accepted value, 86400, gives 86,400,000, which fits in 32
    // bits.
    options.resetTimeoutMs = uint32_t(std::lround(resetTimeout * 1000.0));
    // Kept apart from the value: the session sets its own limit for an unattended --all only when
    // the user gave none.
    options.resetTimeoutGiven = resetTimeoutOption->count() > 0;
    for (const std::string& text : ports) {
        PortArgument argument;
        std::string error;
        // The first bad port ends the parse. Those before it are already in options.ports, so the
        // options are incomplete when proceed is false.
        if (!ParsePortArgument(text, devicePaths, argument, error)) {
            parsed.proceed = false;
            parsed.exitCode = exitcode::kUsage;
            parsed.err = error + "\nRun with --help for more information.\n";
            return parsed;
        }
        options.ports.push_back(argument);
    }
    // When the history check fails, the setup check is skipped. Either must fill `parsed` before
    // it returns false, because it is returned as it stands.
    if (!CheckHistoryOptions(options, parsed) || !CheckSetupOptions(options, parsed))
        return parsed;
    // The parser lets these stand beside list, so the conflict is caught here; a malformed port
    // has been reported before it.
    if (options.list && (!options.ports.empty() || options.all || options.repeat)) {
        parsed.proceed = false;
        parsed.exitCode = exitcode::kUsage;
        parsed.err = "list takes no ports, --all or --repeat\nRun with --help for more information.\n";
    }
    return parsed;
}

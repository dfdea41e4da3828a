/*
 * Turns the argument list into a filled TerminalOptions, or into a ParseResult that tells the
 * caller to stop, with the text to print and the exit code. CLI11 does the splitting and writes
 * plain flags straight into `options`; ports and the reset timeout come through as text and are
 * converted afterwards, so that their errors can say what was expected. Later steps rely on a
 * parse that succeeded: version, commands, timeout, empty values, ports, then the rules between
 * commands and options, and the first failure ends the run. The helpers before that wrap the help
 * to 80 columns and look for the known word nearest to a mistyped one.
 */
#include "ui/terminal/CommandLine.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>

#include "common/Product.h"
#include "common/Version.h"
#include "serial/ComPorts.h"
#include "ui/terminal/HistoryOptions.h"
#include "ui/terminal/JsonOutput.h"
#include "ui/terminal/SetupOptions.h"

namespace {

// True for one to three decimal digits. The cap on length is what lets the caller pass the text to
// std::stoi without an overflow: "100" passes, "1000" does not and is then reported as a malformed
// port rather than one out of range.
bool AllDigits(const std::string& text)
{
    if (text.empty() || text.size() > 3)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The help fits a terminal of 80 columns; option descriptions begin at kHelpColumn.
constexpr size_t kHelpWidth = 80;
// Descriptions get what is left of the line, 80 - 24 = 56 columns; the formatter below wraps to
// that width itself.
constexpr size_t kHelpColumn = 24;

// `text` broken at blanks into lines of at most `width` columns (a longer word
// keeps its own line); its own line breaks stay.
std::string Wrap(const std::string& text, size_t width)
{
    // Each pass of the outer loop takes one paragraph, up to a line break or the end of the text.
    // Reading words with >> folds runs of blanks into one, so indentation inside `text` does not
    // survive.
    std::string wrapped;
    size_t start = 0;
    for (;;) {
        const size_t end = std::min(text.find('\n', start), text.size());
        std::istringstream words(text.substr(start, end - start));
        std::string line;
        for (std::string word; words >> word;) {
            // The 1 is the blank before the word. With width 10, "one two three" breaks after
            // "two", since 7 + 1 + 5 is 13. The test for an empty line keeps a word longer than
            // the width from producing a blank line before it.
            if (!line.empty() && line.size() + 1 + word.size() > width) {
                wrapped += line + '\n';
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
        }
        wrapped += line;
        // `end` is the text's size when no further break was found. Otherwise it lies before the
        // end, so `start` becomes at most the size, which substr still accepts; a text that ends
        // in a line break therefore keeps it and finishes on the next pass.
        if (end == text.size())
            return wrapped;
        wrapped += '\n';
        start = end + 1;
    }
}

// "  left    text", the text wrapped under its own column.
std::string Row(const std::string& left, const std::string& text, size_t column)
{
    std::string row = "  " + left;
    // At least two blanks must separate the columns, or the text starts on the next line. For
    // column 7, "130" makes a row of 5, and 5 + 2 is not above 7, so it is padded by two; a
    // four-character entry would push its text down.
    row += row.size() + 2 > column ? "\n" + std::string(column, ' ') : std::string(column - row.size(), ' ');
    const std::string body = Wrap(text, kHelpWidth - column);
    // Wrap knows nothing of the column, so each line break in its result is followed here by the
    // indent that puts the next line under the first.
    for (char c : body) {
        row += c;
        if (c == '\n')
            row += std::string(column, ' ');
    }
    return row + "\n";
}

// The examples and exit codes under the program's help. The exit codes are plain text here, so a
// change to the codes themselves has to be repeated in these rows. Examples that name a device,
// and the commands shown with them, appear only where `devicePaths` is set.
std::string Footer(const std::string& name, bool devicePaths)
{
    constexpr size_t kExampleColumn = 34;
    std::string text = "Examples:\n";
    text += Row(name, "the Base on the remembered (or only) port", kExampleColumn);
    text += Row(name + " --port COM7", "the Base on COM7 (\"7\" means the same)", kExampleColumn);
    text += Row(name + " -p 7 -p 8 -p 9", "three Bases at once", kExampleColumn);
    text += Row(name + " --all --json", "every port found; one JSON object a line", kExampleColumn);
    text += Row(name + " --repeat -p 7", "workshop loop: Base after Base on COM7", kExampleColumn);
    text += Row(name + " list", "the serial ports found", kExampleColumn);
    text += Row(name + " check", "the package: version, file, size, SHA-256", kExampleColumn);
    text += Row(name + " history -p 7", "the updates recorded on COM7", kExampleColumn);
    if (devicePaths) {
        text += Row(name + " --port /dev/ttyUSB0", "a port given by its device", kExampleColumn);
        text += Row(name + " --port usb:A10K3XYZ", "the adapter with that USB serial number", kExampleColumn);
        text += Row(name + " udev-rule -p 7", "a udev rule for the adapter on COM7", kExampleColumn);
        text += Row(name + " doctor", "what stands in the way of an update here", kExampleColumn);
    }
    text += "\nExit codes:\n";
    constexpr size_t kCodeColumn = 7;
    text += Row("0", "every Base was updated (list: listed; check: the package is usable)", kCodeColumn);
    text += Row("1", "one or more updates failed, or standard output could not be written", kCodeColumn);
    text += Row("2", "bad usage, or a missing or invalid description or firmware file", kCodeColumn);
    text += Row("130", "interrupted (Ctrl-C)", kCodeColumn);
    text += Row("143", "ended by SIGTERM, once the runs under way have ended", kCodeColumn);
    return text;
}

// The help in 80 columns, and a command's help of its own: its options and those
// of the program that it takes, without the program's examples and exit codes.
class HelpFormatter final : public CLI::Formatter {
public:
    HelpFormatter() { column_width(kHelpColumn); }

    // By command: the program's options it takes (with fallthrough), as its help
    // shows them: the option with its value, and what it does there.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> taken;

    std::string make_description(const CLI::App* app) const override
    {
        const std::string text = app->get_description();
        return text.empty() ? std::string() : Wrap(text, kHelpWidth) + "\n";
    }
    std::string make_option_desc(const CLI::Option* option) const override
    {
        return Wrap(option->get_description(), kHelpWidth - kHelpColumn);
    }
    // Wraps the description before handing it to CLI11, so the list of commands lines up with the
    // options at the same column.
    std::string make_subcommand(const CLI::App* command) const override
    {
        std::ostringstream out;
        CLI::detail::format_help(out, command->get_name(), Wrap(command->get_description(), kHelpWidth - kHelpColumn),
                                 kHelpColumn);
        return out.str();
    }
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override
    {
        // The program itself, and a command shown inside another help, keep CLI11's layout. Only a
        // command's own help is put together below, from the pieces it needs.
        if (app->get_parent() == nullptr || mode == CLI::AppFormatMode::Sub)
            return Formatter::make_help(app, name, mode);
        std::ostringstream out;
        out << make_description(app) << make_usage(app, name) << make_groups(app, mode);
        // The rows are looked up by the command's name and are text only: adding one does not make
        // the command accept the option. A command without an entry shows just its own options.
        const auto options = taken.find(app->get_name());
        if (options != taken.end())
            for (const auto& [option, text] : options->second)
                CLI::detail::format_help(out, option, Wrap(text, kHelpWidth - kHelpColumn), kHelpColumn);
        return out.str();
    }
};

// Optimal string alignment distance: an edit is a letter put in, left out,
// changed, or two neighbours swapped ("--prot" is one from "--port").
size_t EditDistance(const std::string& a, const std::string& b)
{
    // d[i][j] is the number of edits that turn the first i letters of `a` into the first j of `b`.
    // Row and column 0 stand for an empty word, hence the extra one in each size and the plain
    // counts filled in first.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            // In order: leave out a letter of `a`, put in one of `b`, or keep or change the last
            // letter of both.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // Two neighbours swapped cost one edit on top of what came before the pair. For "prot"
            // and "port" this applies at i = j = 3: d[1][1] is 0, so the result is 1, where two
            // changed letters would have cost 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

std::string WithoutDashes(const std::string& text)
{
    // Text made up of dashes alone, or empty, gives npos; taking the smaller of that and the size
    // turns it into an empty string instead of an exception from substr.
    return text.substr(std::min(text.find_first_not_of('-'), text.size()));
}

// The known option or command closest to `typed`, when it is close enough to be
// a slip (one edit in a short name, two in a longer one); empty otherwise.
std::string Closest(const std::string& typed, const std::vector<std::string>& known)
{
    // A value after = is cut off first, so "--prot=COM7" is compared as "prot" and the value's
    // letters do not count as edits.
    const std::string word = WithoutDashes(typed.substr(0, typed.find('=')));
    std::string best;
    size_t bestDistance = 0;
    for (const std::string& candidate : known) {
        const std::string core = WithoutDashes(candidate);
        // The limit depends on the known name, not on the typed word: "port" allows one edit,
        // "quiet" two.
        const size_t limit = core.size() <= 4 ? 1 : 2;
        const size_t distance = EditDistance(word, core);
        // The option itself, given where it is not taken, is no slip to correct.
        if (distance == 0)
            return std::string();
        // A distance as large as the name means nothing of it need match; this rules out
        // one-letter options such as -p, which any other letter would reach in one edit. On a tie
        // the earlier candidate stays, so the order of `known` matters.
        if (distance > limit || distance >= core.size() || (!best.empty() && distance >= bestDistance))
            continue;
        best = candidate;
        bestDistance = distance;
    }
    return best;
}

// The options (--long and -s) and commands of the program and its commands.
void KnownWords(const CLI::App& app, std::vector<std::string>& options, std::vector<std::string>& commands)
{
    // Goes through the commands recursively and gathers their options in the same list, so a slip
    // in a command's option is found too. Names can repeat, which does not change the result of
    // Closest.
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& name : option->get_lnames())
            options.push_back("--" + name);
        for (const std::string& name : option->get_snames())
            options.push_back("-" + name);
    }
    // The filter that accepts everything is needed: without one, CLI11 returns only the commands
    // that were given on this command line.
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
        commands.push_back(command->get_name());
        // Names of commands nested deeper go into a list that is dropped; only the top level is
        // offered as a suggestion.
        std::vector<std::string> none;
        KnownWords(*command, options, none);
    }
}

// The usage error for words nobody expected: the first of them, with the option
// or command it is most likely a slip for; else all of them, as given.
std::string UnexpectedWords(const CLI::App& app, const std::vector<std::string>& arguments)
{
    // The true also collects what the commands left over. The loop then picks these words out of
    // `arguments`, which puts them in the order they were typed; if none matches word for word,
    // CLI11's own list is used.
    const std::vector<std::string> extras = app.remaining(true);
    std::vector<std::string> unexpected;
    for (const std::string& argument : arguments)
        if (std::find(extras.begin(), extras.end(), argument) != extras.end())
            unexpected.push_back(argument);
    if (unexpected.empty())
        unexpected = extras;
    std::vector<std::string> options;
    std::vector<std::string> commands;
    KnownWords(app, options, commands);
    for (const std::string& word : unexpected) {
        // A lone "-" counts as a command word, since there is no option name after the dash.
        const bool option = word.size() > 1 && word[0] == '-';
        const std::string closest = Closest(word, option ? options : commands);
        if (!closest.empty())
            return (option ? "Unknown option " : "Unknown command ") + word.substr(0, word.find('=')) +
                   ": did you mean " + closest + "?";
    }
    std::string text = "The following arguments were not expected:";
    for (const std::string& word : unexpected)
        text += " " + word;
    return text;
}

// --reset-timeout: 1 to kMaxResetTimeoutSeconds, fractions allowed.
constexpr double kMaxResetTimeoutSeconds = 86400;

// The whole text has to be a number: "90s" fails because strtod stops at the s, "0.5" because it
// is below 1, and "inf" because it is above the maximum. `seconds` is written even when the result
// is false, so use it only after true.
bool ParseSeconds(const std::string& text, double& seconds)
{
    char* end = nullptr;
    seconds = std::strtod(text.c_str(), &end);
    // A NaN fails both comparisons.
    return !text.empty() && end == text.c_str() + text.size() && seconds >= 1.0 &&
           seconds <= kMaxResetTimeoutSeconds;
}

// --json --version: the name and version as one object of the JSON stream.
std::string VersionLine(const std::string& name)
{
    // An ordered_json keeps its keys in the order they are set, so program and version follow
    // whatever Begin has put in.
    nlohmann::ordered_json object = jsonline::Begin(SystemUtcMs());
    object["program"] = name;
    object["version"] = KV73_VERSION_TEXT;
    return jsonline::Line(object);
}

}  // namespace

// Accepts three forms, tried in turn: a number with or without COM, a path, and usb:SERIAL. On
// success exactly one of `number`, `device` and `usbSerial` is set, and a `number` of 0 is how
// ChoosePorts tells that the name must still be looked up. Whether the port exists is not checked
// here.
bool ParsePortArgument(const std::string& text, bool devicePaths, PortArgument& port, std::string& error)
{
    port = PortArgument();
    port.text = text;
    std::string digits = text;
    // COM in any mix of cases is removed only when something follows it, so "com7" becomes "7"
    // while a bare "COM" stays as it is and ends in the general error.
    if (digits.size() > 3 && (digits[0] == 'C' || digits[0] == 'c') && (digits[1] == 'O' || digits[1] == 'o') &&
        (digits[2] == 'M' || digits[2] == 'm'))
        digits.erase(0, 3);
    if (AllDigits(digits)) {
        // Digits alone settle the form, so "0" is reported as out of range here and does not reach
        // the general error. Leading zeros are accepted: "007" is port 7, while `port.text` keeps
        // what was typed.
        const int number = std::stoi(digits);
        if (number >= kFirstComPort && number <= kLastComPort) {
            port.number = number;
            return true;
        }
        error = "--port " + text + ": COM numbers go from " + std::to_string(kFirstComPort) + " to " +
                std::to_string(kLastComPort);
        return false;
    }
    if (devicePaths && !text.empty() && text[0] == '/') {
        port.device = text;
        return true;
    }
    if (text.size() >= 4 && (text[0] == 'u' || text[0] == 'U') && (text[1] == 's' || text[1] == 'S') &&
        (text[2] == 'b' || text[2] == 'B') && text[3] == ':') {
        // The prefix is recognised on every system, so that where it cannot be used the user
        // learns why instead of being told only the accepted forms.
        if (!devicePaths) {
            error = "--port " + text + ": a port is found by its USB serial number on Linux only; give it as COM7 or 7";
            return false;
        }
        // Only the prefix ignores case; the serial number is kept exactly as typed.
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

bool RefuseUsage(ParseResult& parsed, const std::string& why)
{
    // Overwrites an error set earlier, so callers stop at the first one. The fixed false lets a
    // check end with "return RefuseUsage(...)".
    parsed.proceed = false;
    parsed.exitCode = exitcode::kUsage;
    parsed.err = why + "\nRun with --help for more information.\n";
    return false;
}

// When the result says not to proceed, `options` may be only partly filled and should not be used.
// Otherwise the exit code is left at 0 and both texts are empty.
ParseResult ParseCommandLine(const std::vector<std::string>& arguments, const std::string& programName,
                             bool devicePaths, TerminalOptions& options)
{
    // Clears what an earlier parse left behind. CLI11 holds references to these fields and to the
    // local strings below and writes through them during app.parse, so they must outlive that
    // call.
    options = TerminalOptions();
    CLI::App app(product::ProgramTitle() + " from the terminal: " + programName + " " + KV73_VERSION_TEXT +
                     "\nUpdates the firmware of one or more " + product::kDisplayName +
                     "s, each on its own serial port, with the firmware package the window uses.",
                 programName);
    // Set before any command is added, because a new command takes over its parent's formatter and
    // footer. The pointer is kept so that the rows in `taken` can be filled in later, once the
    // commands are defined.
    auto formatter = std::make_shared<HelpFormatter>();
    app.formatter(formatter);
    app.footer(Footer(programName, devicePaths));
    // An ordinary flag rather than CLI11's version flag, which would end the parse at once: the
    // answer depends on --json, which may come after it. It also means that an unknown word beside
    // --version is still an error.
    auto* version = app.add_flag("--version", "Print the program's name and version (with --json: as a JSON "
                                              "object of program and version) and exit.");

    std::vector<std::string> ports;
    std::string resetTimeout;
    app.add_option("--dir", options.dir,
                   "Folder holding Tarnel_KV73_Base.txt and the firmware file it names (default: the "
                   "program's own folder, or the current one when it was started by name from PATH). Example: "
                   "--dir ./KV73-4.12")
        ->type_name("DIR");
    auto* port = app.add_option("-p,--port", ports,
                                devicePaths ? "Serial port of a Base; give it once per Base. COM7 or 7, a device "
                                              "path (/dev/serial/by-id/... too), or usb:SERIAL, the adapter's "
                                              "USB serial number. Example: --port COM7 --port usb:A10K3XYZ"
                                            : "Serial port of a Base; give it once per Base. COM7 or 7. "
                                              "Example: --port COM7 --port 8")
                     ->type_name("P")
                     ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    auto* all = app.add_flag("--all", options.all, "Update a Base on every port found.");
    port->excludes(all);
    app.add_flag("--json", options.json,
                 "One JSON object a line on standard output, and nothing else there. Keys: schema, time, stage, "
                 "port, page, pages, result, message, caption, failure, elapsed_ms, updated, failed, reason (docs/terminal-updater.md gives each stage's).");
    app.add_flag("--repeat", options.repeat,
                 "Workshop loop: after each Base, wait for the next one on the same port (unplug one, plug "
                 "in the next; with one port on a terminal, Enter also starts it). Ctrl-C ends it with the "
                 "tally.");
    auto* quiet = app.add_flag("-q,--quiet", options.quiet, "Print only each Base's outcome line and the summary.");
    auto* verbose = app.add_flag("-v,--verbose", options.verbose, "Print every stage with its time.");
    quiet->excludes(verbose);
    app.add_flag("--no-remember", options.noRemember, "Leave the port the window remembers as it is.");
    app.add_flag("--no-bell", options.noBell,
                 "No bell on each outcome of --repeat (there is none when not on a terminal).");
    auto* resetTimeoutOption =
        app.add_option("--reset-timeout", resetTimeout,
                       "Give up on a Base whose Reset button has not been pressed within SECONDS (1 to 86400 "
                       "seconds; default: wait until interrupted, or " +
                           std::to_string(kUnattendedAllResetTimeoutMs / 1000) +
                           " with --all when standard input is not a terminal). Example: --reset-timeout 120")
            ->type_name("SECONDS");
    auto* list = app.add_subcommand("list", "List the serial ports found, with the USB adapter where known (with "
                                            "--json: one JSON object a port, with port, device, held_by, "
                                            "usb_vendor, usb_product, usb_serial, usb_manufacturer, "
                                            "usb_product_name and latency_timer_ms as known).");
    list->fallthrough();  // "list --json" as well as "--json list"
    formatter->taken["list"] = {
        {"--json", "One JSON object a port: port, and device, held_by, the usb_ keys and latency_timer_ms when "
                   "known."},
        {"-v,--verbose", "Also what the port's entry holds where that is not its device (Linux: usb:... for an "
                         "adapter its number follows), and the adapter's latency timer."}};
    // Neither --expect-sha256 nor --log is added in this function, yet both are looked up on `app`
    // after the parse, and get_option throws for an unknown name. They have to be registered by
    // the calls made before that.
    AddHistoryOptions(app, options);
    formatter->taken["history"] = {
        {"-p,--port P", "Only the updates on this port (COM7 or 7); give it once per port."},
        {"--json", "The records as they are kept, one JSON object a line."}};
    formatter->taken["check"] = {
        {"--dir DIR", "Folder of the package (default: the program's own folder, or the current one "
                      "for a program started by name)."},
        {"--json", "The package's facts as one JSON object."},
        {"--expect-sha256 HEX", "Also refuse a firmware file whose SHA-256 is not HEX (exit 2)."}};
    AddSetupCommands(app);
    formatter->taken["udev-rule"] = {
        {"-p,--port P", "The port of the adapter: COM7 or 7, a device path, or usb:SERIAL."}};

    // CLI11 takes its arguments from the back of the vector, so they are handed over in reverse.
    // `arguments` itself stays untouched for the error message.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    ParseResult parsed;
    std::ostringstream out;
    std::ostringstream err;
    try {
        app.parse(reversed);
    } catch (const CLI::ExtrasError&) {
        // ExtrasError derives from ParseError, so this handler has to come first or the suggestion
        // for a mistyped word would be lost.
        RefuseUsage(parsed, UnexpectedWords(app, arguments));
        return parsed;
    } catch (const CLI::ParseError& e) {
        // CLI11 reports a request for help as an exception as well, with code 0 and the text in
        // `out`. Its various nonzero codes are all reduced to the one usage code.
        const int code = app.exit(e, out, err);
        parsed.proceed = false;
        parsed.exitCode = code == 0 ? exitcode::kUpdated : exitcode::kUsage;
        parsed.out = out.str();
        parsed.err = err.str();
        return parsed;
    }
    if (version->count() > 0) {
        parsed.proceed = false;
        parsed.exitCode = exitcode::kUpdated;
        parsed.out = options.json ? VersionLine(programName) : programName + " " + KV73_VERSION_TEXT + "\n";
        return parsed;
    }
    GivenCommands given;
    const std::pair<const char*, Command> names[] = {{"list", Command::List},
                                                     {"check", Command::Check},
                                                     {"history", Command::History},
                                                     {"udev-rule", Command::UdevRule},
                                                     {"doctor", Command::Doctor}};
    // `given` collects every command named, while options.command keeps the last match in the
    // order of this table: "check list" leaves Check there, with both in `given` for the later
    // checks to judge.
    for (const auto& [name, command] : names) {
        if (app.got_subcommand(name)) {
            given.insert(command);
            options.command = command;
        }
    }
    options.resetTimeoutGiven = resetTimeoutOption->count() > 0;
    // Left out, the option keeps the default from TerminalOptions, and resetTimeoutGiven lets
    // other code tell that from a value that was typed.
    if (options.resetTimeoutGiven) {
        double seconds = 0;
        if (!ParseSeconds(resetTimeout, seconds)) {
            RefuseUsage(parsed, "--reset-timeout " + resetTimeout + ": give 1 to 86400 seconds");
            return parsed;
        }
        // The range was checked first, so the largest result is 86400 * 1000 = 86,400,000, which
        // fits both a 32-bit long and uint32_t. 1.5 seconds becomes 1500.
        options.resetTimeoutMs = uint32_t(std::lround(seconds * 1000.0));
    }
    // Given empty, either would be off without a word: the digest's guard, or the log.
    const std::pair<const char*, const char*> needValues[] = {
        {"--expect-sha256", "give the 64 hex digits of a SHA-256"},
        {"--log", "give the file to append each update's record to"}};
    for (const auto& [name, why] : needValues) {
        const CLI::Option* option = app.get_option(name);
        if (option->count() > 0 && option->as<std::string>().empty()) {
            RefuseUsage(parsed, std::string(name) + " \"\": " + why);
            return parsed;
        }
    }
    // Order is kept and repeats are passed on; ChoosePorts refuses them, since two different names
    // can turn out to be one port.
    for (const std::string& text : ports) {
        PortArgument argument;
        std::string error;
        if (!ParsePortArgument(text, devicePaths, argument, error)) {
            RefuseUsage(parsed, error);
            return parsed;
        }
        options.ports.push_back(argument);
    }
    // The second check is skipped when the first fails, so the error already in `parsed` is not
    // replaced.
    if (!CheckHistoryOptions(options, given, parsed) || !CheckSetupOptions(options, given, parsed))
        return parsed;
    // The result of RefuseUsage is not needed, as `parsed` is returned next either way.
    if (given.count(Command::List) != 0 && (!options.ports.empty() || options.all || options.repeat))
        RefuseUsage(parsed, "list takes no ports, --all or --repeat");
    return parsed;
}

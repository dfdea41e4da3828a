/*
 * Adds the two setup subcommands to the CLI11 parser and, from the parsed options and command
 * counts, refuses combinations they cannot serve.
 */
#include "ui/terminal/SetupOptions.h"

void AddSetupCommands(CLI::App& app)
{
    auto* rule = app.add_subcommand("udev-rule",
                                    "Print a udev rule for the USB serial adapter behind --port (Linux): the "
                                    "user may use it, ModemManager leaves it alone, and it gets a stable name.");
    // Without this, the --port after udev-rule would be refused as unknown instead of going up to
    // the program's own options.
    rule->fallthrough();  // --port
    auto* doctor = app.add_subcommand("doctor", "Check what commonly stops an update on this computer and say how "
                                                "to fix each (Linux); exit 0 when nothing stands in the way, 1 "
                                                "otherwise.");
    doctor->fallthrough();  // the program's options after it are refused below, by name
}

bool CheckSetupOptions(const TerminalOptions& options, const GivenCommands& given, ParseResult& parsed)
{
    // Counted from what was given, because options.command holds a single command and could not
    // show two given together.
    const bool other = given.count(Command::List) != 0 || given.count(Command::History) != 0 ||
                       given.count(Command::Check) != 0;
    const bool doctor = given.count(Command::Doctor) != 0;
    // No port and two ports are both refused: RunCommand takes ports.front() unchecked, so the
    // list must not be empty.
    if (given.count(Command::UdevRule) != 0 &&
        (options.ports.size() != 1 || options.all || options.repeat || options.json || other || doctor))
        return RefuseUsage(parsed, "udev-rule takes one --port (for example: udev-rule --port COM7), and no --all, "
                                   "--repeat, --json or other command");
    // udev-rule needs no test here, since the check above has already refused the pair.
    if (doctor && (!options.ports.empty() || options.all || options.repeat || options.json || other))
        return RefuseUsage(parsed, "doctor takes no ports, --all, --repeat, --json or other command");
    return true;
}

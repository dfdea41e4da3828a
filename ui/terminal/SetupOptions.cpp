#include "ui/terminal/SetupOptions.h"

void AddSetupCommands(CLI::App& app, FlashOptions& options)
{
    auto* rule = app.add_subcommand("udev-rule",
                                    "Print a udev rule for the USB serial adapter behind --port (Linux): the "
                                    "user may use it, ModemManager leaves it alone, and it gets a stable name.");
    rule->fallthrough();  // --port
    rule->callback([&options] { options.udevRule = true; });
    auto* doctor = app.add_subcommand("doctor",
                                      "Check what commonly stops an update on this computer and say how to fix each "
                                      "(Linux); exit 0 when nothing stands in the way, 1 otherwise.");
    doctor->callback([&options] { options.doctor = true; });
}

bool CheckSetupOptions(const FlashOptions& options, ParseResult& parsed)
{
    auto refuse = [&](const std::string& text) {
        parsed.proceed = false;
        parsed.exitCode = exitcode::kUsage;
        parsed.err = text + "\nRun with --help for more information.\n";
        return false;
    };
    const bool other = options.list || options.history || options.check;
    if (options.udevRule &&
        (options.ports.size() != 1 || options.all || options.repeat || options.json || other || options.doctor))
        return refuse("udev-rule takes one --port (for example: udev-rule --port COM7), and no --all, --repeat, "
                      "--json or other command");
    if (options.doctor && (!options.ports.empty() || options.all || options.repeat || options.json || other))
        return refuse("doctor takes no ports, --all, --repeat, --json or other command");
    return true;
}

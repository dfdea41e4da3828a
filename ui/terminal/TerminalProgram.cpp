#include "ui/terminal/TerminalProgram.h"

#include "ui/terminal/CheckCommand.h"
#include "ui/terminal/CommandLine.h"
#include "ui/terminal/FlashSession.h"
#include "ui/terminal/HistoryCommand.h"
#include "ui/terminal/ListCommand.h"
#include "ui/terminal/PackageCheck.h"
#include "ui/terminal/Reporter.h"
#include "ui/terminal/SetupCommands.h"

namespace {

// Output that could not be written (a full disk, a closed pipe) turns a success
// into a failure, so that a script does not take a lost report for a whole one; a
// worse code stays. The runs went on regardless: only the exit code tells.
int CheckedOutput(int exitCode, TerminalParts& parts)
{
    const std::string failure = parts.console.OutFailure();
    if (failure.empty())
        return exitCode;
    parts.console.Err(parts.programName + ": standard output could not be written: " + failure + "\n");
    return exitCode == exitcode::kUpdated ? exitcode::kFailed : exitCode;
}

int RunUpdate(const TerminalOptions& options, TerminalParts& parts)
{
    FlashSession::Settings settings;
    settings.pathSeparator = parts.pathSeparator;
    settings.history = parts.history;
    settings.trust = parts.trust;
    settings.programName = parts.programName;
    settings.utcNow = parts.utcNow;
    FlashSession session(parts.system, parts.console, parts.interrupts, parts.clock, settings);
    return session.Run(options, parts.programDir);
}

// The command the options name. The others' notices (why a command could not do
// its job) go out as an update's would.
int RunCommand(const TerminalOptions& options, TerminalParts& parts)
{
    if (options.command == Command::Update)
        return RunUpdate(options, parts);
    Reporter notices(parts.console, ReporterModeFor(options, parts.console), parts.clock, parts.utcNow);
    switch (options.command) {
    case Command::List:
        return RunListCommand(parts.system, parts.console, notices, options, parts.utcNow);
    case Command::Check:
        return RunCheckCommand(parts.system, parts.console, notices, options,
                               PackageFolder(options, parts.programDir, parts.pathSeparator), parts.history,
                               parts.trust, parts.utcNow);
    case Command::History:
        return RunHistoryCommand(parts.history, parts.console, notices, options);
    case Command::UdevRule:
        return PrintUdevRule(parts.system, parts.console, options.ports.front());
    case Command::Doctor:
        return RunDoctor(parts.system, parts.console);
    case Command::Update:
        break;  // above
    }
    return exitcode::kUsage;
}

}  // namespace

int RunTerminalProgram(const std::vector<std::string>& arguments, TerminalParts& parts)
{
    TerminalOptions options;
    const ParseResult parsed = ParseCommandLine(arguments, parts.programName, parts.devicePaths, options);
    if (!parsed.proceed) {
        if (!parsed.out.empty())
            parts.console.Out(parsed.out);
        if (!parsed.err.empty())
            parts.console.Err(parsed.err);
        return CheckedOutput(parsed.exitCode, parts);
    }
    // Each command's output is written out (its reporter ended) before the check.
    return CheckedOutput(RunCommand(options, parts), parts);
}

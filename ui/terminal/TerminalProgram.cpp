#include "ui/terminal/TerminalProgram.h"

#include "ui/terminal/FlashOptions.h"
#include "ui/terminal/FlashSession.h"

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

}  // namespace

int RunTerminalProgram(const std::vector<std::string>& arguments, TerminalParts& parts)
{
    FlashOptions options;
    const ParseResult parsed = ParseFlashOptions(arguments, parts.programName, parts.devicePaths, options);
    if (!parsed.proceed) {
        if (!parsed.out.empty())
            parts.console.Out(parsed.out);
        if (!parsed.err.empty())
            parts.console.Err(parsed.err);
        return CheckedOutput(parsed.exitCode, parts);
    }
    FlashSession::Settings settings;
    settings.pathSeparator = parts.pathSeparator;
    settings.history = parts.history;
    settings.programName = parts.programName;
    int exitCode = exitcode::kUpdated;
    {
        // Ended before the check: its reporter writes out whatever is still queued.
        FlashSession session(parts.system, parts.console, parts.interrupts, parts.clock, settings);
        exitCode = session.Run(options, parts.programDir);
    }
    return CheckedOutput(exitCode, parts);
}

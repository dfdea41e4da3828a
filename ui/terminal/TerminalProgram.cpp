#include "ui/terminal/TerminalProgram.h"

#include "ui/terminal/FlashOptions.h"
#include "ui/terminal/FlashSession.h"

int RunTerminalProgram(const std::vector<std::string>& arguments, TerminalParts& parts)
{
    FlashOptions options;
    const ParseResult parsed = ParseFlashOptions(arguments, parts.programName, parts.devicePaths, options);
    if (!parsed.proceed) {
        if (!parsed.out.empty())
            parts.console.Out(parsed.out);
        if (!parsed.err.empty())
            parts.console.Err(parsed.err);
        return parsed.exitCode;
    }
    FlashSession::Settings settings;
    settings.pathSeparator = parts.pathSeparator;
    settings.history = parts.history;
    settings.programName = parts.programName;
    FlashSession session(parts.system, parts.console, parts.interrupts, parts.clock, settings);
    return session.Run(options, parts.programDir);
}

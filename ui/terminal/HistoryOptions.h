#pragma once
#include "ui/terminal/CommandLine.h"

namespace CLI {
class App;
}

// The options of the update history and of the package check: --log,
// --expect-sha256, and the history and check commands.
void AddHistoryOptions(CLI::App& app, TerminalOptions& options);
// After parsing: false, with `parsed` set to the usage error, when they do not fit.
bool CheckHistoryOptions(TerminalOptions& options, const GivenCommands& given, ParseResult& parsed);

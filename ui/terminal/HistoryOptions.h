#pragma once
#include "ui/terminal/FlashOptions.h"

namespace CLI {
class App;
}

// The options of the update history and of the package check: --log,
// --expect-sha256, and the history and check commands.
void AddHistoryOptions(CLI::App& app, FlashOptions& options);
// After parsing: false, with `parsed` set to the usage error, when they do not fit.
bool CheckHistoryOptions(FlashOptions& options, ParseResult& parsed);

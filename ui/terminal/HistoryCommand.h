#pragma once
#include "ui/terminal/Console.h"
#include "ui/terminal/FlashEvents.h"
#include "ui/terminal/TerminalHistory.h"
#include "ui/terminal/TerminalOptions.h"

// history: the updates recorded on this computer, oldest first, filtered by
// --port and --since; with --json the records as they are kept. `history` none:
// the program keeps none. Returns the exit code.
int RunHistoryCommand(const TerminalHistory* history, IConsole& console, IFlashEvents& notices,
                      const TerminalOptions& options);

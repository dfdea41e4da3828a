#pragma once
#include <cstdint>
#include <functional>

#include "ui/terminal/Console.h"
#include "ui/terminal/FlashEvents.h"
#include "ui/terminal/TerminalOptions.h"
#include "ui/terminal/TerminalSystem.h"

// list: the serial ports found, one a line with the USB adapter where known (-v:
// also what each port's entry holds, and the adapter's latency timer), or with
// --json one object a port stamped with `utcNow`. Why no port can be listed at
// all goes to `notices`. Returns the exit code.
int RunListCommand(ITerminalSystem& system, IConsole& console, IFlashEvents& notices, const TerminalOptions& options,
                   const std::function<int64_t()>& utcNow);

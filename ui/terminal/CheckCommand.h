#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "firmware/PackageSignature.h"
#include "ui/terminal/Console.h"
#include "ui/terminal/FlashEvents.h"
#include "ui/terminal/TerminalHistory.h"
#include "ui/terminal/TerminalOptions.h"
#include "ui/terminal/TerminalSystem.h"

// check: the package in `packageDir` read and checked as an update would, without
// a Base: its version line, firmware file, size, pages and SHA-256 (the digest
// needs `history`'s), or with --json one object stamped with `utcNow`. Returns
// the exit code: 2 for a package an update would refuse.
int RunCheckCommand(ITerminalSystem& system, IConsole& console, IFlashEvents& notices, const TerminalOptions& options,
                    const std::string& packageDir, const TerminalHistory* history, PackageTrust* trust,
                    const std::function<int64_t()>& utcNow);

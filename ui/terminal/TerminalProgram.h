#pragma once
#include "firmware/PackageSignature.h"
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "serial/Clock.h"
#include "ui/terminal/Console.h"
#include "ui/terminal/FlashEvents.h"
#include "ui/terminal/Interrupts.h"
#include "ui/terminal/TerminalHistory.h"
#include "ui/terminal/TerminalSystem.h"

// What a terminal program's main hands over from its platform.
struct TerminalParts {
    ITerminalSystem& system;
    IConsole& console;
    IInterrupts& interrupts;
    IClock& clock;
    std::string programDir;   // the executable's folder, with its final separator
    std::string programName;  // as the help shows it: "kv73-flash", "KV73Flash"
    bool devicePaths = false;  // --port takes a device path on this system
    char pathSeparator = '/';  // ends a folder given with --dir
    TerminalHistory* history = nullptr;  // none: no update is recorded
    // Package signatures (the system's cryptography, the site's policy); none: no
    // signature is looked for.
    PackageTrust* trust = nullptr;
    std::function<int64_t()> utcNow = SystemUtcMs;  // the time the JSON lines carry
};

// The whole terminal program after start-up: the command line, then the command
// it names (an update unless another). `arguments` come after the program's name.
// Returns the exit code.
int RunTerminalProgram(const std::vector<std::string>& arguments, TerminalParts& parts);

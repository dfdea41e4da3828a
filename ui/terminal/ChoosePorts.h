#pragma once
#include <string>
#include <vector>

#include "ui/terminal/FlashEvents.h"
#include "ui/terminal/TerminalOptions.h"
#include "ui/terminal/TerminalSystem.h"

struct ChosenPort {
    int number = 0;     // the COM number; kNoPort for a name that leads nowhere now
    std::string label;  // as the user named it: "COM7", or a device path
};

// The ports an update runs on, and why those.
struct PortsChosen {
    bool chosen = false;
    bool noPorts = false;  // there was no port to choose from: a failure, not a usage error
    PortChoice choice = PortChoice::Option;
    std::vector<ChosenPort> ports;
};

// The ports of --port, --all, or the remembered (or only) port. A port given
// twice, or two names of one device, are refused: each Base needs a port of its
// own. Says on `notices` why no port was chosen, or which were and why.
PortsChosen ChoosePorts(ITerminalSystem& system, IFlashEvents& notices, const TerminalOptions& options);

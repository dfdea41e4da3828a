// kv73-flash: the firmware updater for the terminal, on Linux.
#include <signal.h>

#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "common/Product.h"
#include "app/posix/HistoryFile.h"
#include "app/posix/PosixAppPlatform.h"
#include "app/posix/ProcessSetup.h"
#include "app/qt/QtSettingsStore.h"
#include "app/qt/QtSha256.h"
#include "firmware/SystemPackageTrust.h"
#include "serial/SystemClock.h"
#include "serial/posix/PortMap.h"
#include "ui/terminal/TerminalProgram.h"
#include "ui/terminal/posix/PosixConsole.h"
#include "ui/terminal/posix/PosixInterrupts.h"
#include "ui/terminal/posix/PosixTerminalSystem.h"

namespace {

// The window's settings, so that both programs remember the same port.
constexpr const char* kWindowProgramName = "kv73-update";

// The start-up's folders and arguments, as the window works them out; no dialog.
class TerminalStartup final : public PosixAppPlatform {
public:
    using PosixAppPlatform::PosixAppPlatform;
    void RunUpdateDialog(CVELT_UpdateApp&, const std::string&, const std::string&) override {}
};

}  // namespace

int main(int argc, char** argv)
{
    PrepareProcess();
    // Output to a pipe that has closed (| head) must not end a transfer half-way.
    signal(SIGPIPE, SIG_IGN);

    TerminalStartup platform(argc, argv);
    SystemClock clock;
    QtSettingsStore settings(QString::fromUtf8(product::kCompany), QString::fromUtf8(kWindowProgramName));
    const std::string portMap = PortMap::DefaultDirectory();
    PosixTerminalSystem system(clock, settings, portMap, platform.GetTempDir());
    PosixConsole console;
    PosixInterrupts interrupts;
    PosixHistoryFile historyFile = PosixHistoryFile::Default();
    QtSha256 sha256;
    TerminalHistory history{historyFile, sha256,
                            [](const std::string& path) { return std::make_unique<PosixHistoryFile>(path); },
                            [portMap](int port) { return PosixPortFacts(portMap, port); },
                            [](const std::string& path) { return DeviceNodeOf(path); }};
    TerminalParts parts{system, console, interrupts, clock, platform.GetProgramDir(), "kv73-flash", true};
    parts.history = &history;
    SystemPackageTrust trust(sha256);
    parts.trust = &trust.Trust();
    return RunTerminalProgram(platform.GetArguments(), parts);
}

// KV73Flash.exe: the terminal updater on Windows, a console program on the same
// dialog and the same profile as the window.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "firmware/SystemPackageTrust.h"
#include "common/Product.h"
#include "common/win32/ExecutableName.h"
#include "app/win32/RegistrySettings.h"
#include "app/win32/Win32History.h"
#include "app/win32/Win32AppPlatform.h"
#include "serial/SystemClock.h"
#include "serial/win32/TimerResolution.h"
#include "ui/terminal/TerminalProgram.h"
#include "ui/terminal/win32/Win32Console.h"
#include "ui/terminal/win32/Win32Interrupts.h"
#include "ui/terminal/win32/Win32TerminalSystem.h"

namespace {

// The start-up's temporary folder and arguments, as the window works them out; no dialog.
class TerminalStartup final : public Win32AppPlatform {
public:
    void RunUpdateDialog(CVELT_UpdateApp&, const std::string&, const std::string&) override {}
};

}  // namespace

int main()
{
    // Pacing waits of a few milliseconds must not stretch to the system tick.
    const TimerResolution resolution;
    SystemClock clock;
    TerminalStartup platform;
    // The window's profile, so that both programs remember the same port.
    RegistrySettings settings(product::kCompany, kWindowApplicationName);
    Win32TerminalSystem system(clock, settings, platform.GetTempDir());
    Win32Console console;
    Win32Interrupts interrupts;

    // The help names the program as it was built; the package is looked for beside
    // the executable, wherever it was started from.
    const std::string name = ExecutableBaseName();
    TerminalParts parts{system, console, interrupts, clock, ExecutableDir(), name.empty() ? "KV73Flash" : name,
                        false, '\\'};
    Win32HistoryFile historyFile = Win32HistoryFile::Default();
    Win32Sha256 sha256;
    TerminalHistory history{historyFile, sha256,
                            [](const std::string& path) { return std::make_unique<Win32HistoryFile>(path); },
                            nullptr, nullptr};
    parts.history = &history;
    SystemPackageTrust trust(sha256);
    parts.trust = &trust.Trust();
    return RunTerminalProgram(platform.GetArguments(), parts);
}

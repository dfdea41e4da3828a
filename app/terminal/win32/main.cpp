// KV73Flash.exe: the terminal updater on Windows, a console program on the same
// dialog and the same profile as the window.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ui/terminal/TerminalProgram.h"
#include "ui/terminal/win32/FineClock.h"
#include "ui/terminal/win32/Win32Console.h"
#include "ui/terminal/win32/Win32Interrupts.h"
#include "ui/terminal/win32/Win32TerminalSystem.h"

namespace {

// The executable's own folder with its final backslash, wherever it was started from.
std::string ExecutableDir()
{
    std::vector<char> path(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameA(nullptr, path.data(), DWORD(path.size()));
        if (length == 0)
            return std::string();
        if (length < path.size()) {
            const std::string file(path.data(), length);
            const size_t slash = file.find_last_of("\\/");
            return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace

int main()
{
    // Pacing waits of a few milliseconds must not stretch to the system tick.
    const TimerResolution resolution;
    FineClock clock;
    Win32TerminalSystem system(clock);
    Win32Console console;
    Win32Interrupts interrupts;

    std::vector<std::string> arguments;
    for (int i = 1; i < __argc; ++i)
        arguments.emplace_back(__argv[i] ? __argv[i] : "");

    TerminalParts parts{system, console, interrupts, clock, ExecutableDir(), "KV73Flash", false, '\\'};
    return RunTerminalProgram(arguments, parts);
}

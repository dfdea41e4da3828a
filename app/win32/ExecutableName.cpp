/*
 * Asks Windows for the running program's path and cuts it down to the bare file name.
 */
#include "app/win32/ExecutableName.h"

#include <windows.h>

#include <vector>

std::string ExecutableBaseName()
{
    // The path may be longer than MAX_PATH; a cut-off result is never used.
    std::vector<char> path(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return std::string();
        // A cut-off path reports the full buffer size, so only a smaller length is a whole path.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        // Doubling from 260 ends at 33280.
        if (path.size() >= 32768)
            return std::string();
        path.resize(path.size() * 2);
    }
    std::string name(path.begin(), path.end());
    const size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    // The folder is gone by now, so a dot in its name cannot count; "a.b.exe" gives "a.b".
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name;
}

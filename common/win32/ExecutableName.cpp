#include "common/win32/ExecutableName.h"

#include <windows.h>

#include <vector>

namespace {

// The executable's full path; empty when the system cannot tell. The path may be
// longer than MAX_PATH; a cut-off result is never used.
std::string ModulePath()
{
    std::vector<char> path(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return std::string();
        if (length < path.size())
            return std::string(path.data(), length);
        if (path.size() >= 32768)
            return std::string();
        path.resize(path.size() * 2);
    }
}

}  // namespace

std::string ExecutableBaseName()
{
    std::string name = ModulePath();
    const size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name;
}

std::string ExecutableDir()
{
    const std::string path = ModulePath();
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

#include "app/posix/PosixAppPlatform.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace {

bool IsAbsolute(const char* path)
{
    return path != nullptr && path[0] == '/';
}

std::string WithSlash(std::string dir)
{
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

// A directory of this user's, reached without a link, that nobody else may write into.
bool IsPrivateDir(const std::string& path)
{
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid() &&
           (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// $XDG_CACHE_HOME/kv73update/, else ~/.cache/kv73update/, made 0700 when it is not there yet;
// empty when no such folder of our own can be had.
std::string PrivateCacheDir()
{
    std::string base;
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); IsAbsolute(cache)) {
        base = cache;
    } else {
        const char* home = std::getenv("HOME");
        if (!IsAbsolute(home)) {
            const struct passwd* user = getpwuid(geteuid());
            home = user != nullptr ? user->pw_dir : nullptr;
        }
        if (!IsAbsolute(home))
            return std::string();
        base = WithSlash(home) + ".cache";
        mkdir(base.c_str(), 0700);  // the usual cache folder; it may well be there already
    }
    const std::string dir = WithSlash(base) + "kv73update";
    mkdir(dir.c_str(), 0700);
    return IsPrivateDir(dir) ? WithSlash(dir) : std::string();
}

}  // namespace

PosixAppPlatform::PosixAppPlatform(int argc, char** argv)
{
    if (argc > 0 && argv[0] != nullptr)
        m_Argv0 = argv[0];
    for (int i = 1; i < argc; ++i)
        m_Arguments.emplace_back(argv[i] ? argv[i] : "");
}

std::string PosixAppPlatform::ExecutablePath()
{
    // argv[0] may be a bare name found on PATH; the kernel knows the real file.
    std::string path;
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            break;
        if (static_cast<size_t>(length) < buffer.size()) {
            path.assign(buffer.data(), static_cast<size_t>(length));
            break;
        }
        if (buffer.size() >= 65536)
            break;
        buffer.resize(buffer.size() * 2);
    }
    return path.empty() ? m_Argv0 : path;
}

std::string PosixAppPlatform::GetProgramDir()
{
    // As the program's first word on Windows: started by a bare name (found on PATH,
    // as an installed program is), the package is looked for in the current folder;
    // started by a path, beside the program it names (the real file, links followed).
    if (m_Argv0.find('/') == std::string::npos)
        return std::string();
    const std::string path = ExecutablePath();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return path.substr(0, slash + 1);
}

std::string PosixAppPlatform::ApplicationName()
{
    std::string name = ExecutablePath();
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

std::string PosixAppPlatform::GetTempDir()
{
    // The page image is a copy of the firmware under a fixed name. A TMPDIR the
    // user chose wins when it is an existing directory given in full (like the
    // Windows fallback, a relative one would depend on where we were started).
    // Otherwise a folder nobody else can write into, so that no other user can
    // plant, hold or take a "Hex.tmp" there; the shared /tmp only as a last resort.
    const char* fromEnvironment = std::getenv("TMPDIR");
    struct stat status {};
    if (IsAbsolute(fromEnvironment) && stat(fromEnvironment, &status) == 0 && S_ISDIR(status.st_mode))
        return WithSlash(fromEnvironment);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (IsAbsolute(runtime) && IsPrivateDir(runtime))
        return WithSlash(runtime);
    const std::string cache = PrivateCacheDir();
    if (!cache.empty())
        return cache;
    return "/tmp/";
}

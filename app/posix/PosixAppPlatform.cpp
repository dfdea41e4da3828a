#include "app/posix/PosixAppPlatform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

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
    // Like the Windows fallback: a temporary directory that is not there (or is
    // given relative to wherever we were started) gives the system's own.
    const char* fromEnvironment = std::getenv("TMPDIR");
    std::string dir = "/tmp";
    struct stat status {};
    if (fromEnvironment != nullptr && fromEnvironment[0] == '/' && stat(fromEnvironment, &status) == 0 &&
        S_ISDIR(status.st_mode))
        dir = fromEnvironment;
    if (dir.back() != '/')
        dir += '/';
    return dir;
}

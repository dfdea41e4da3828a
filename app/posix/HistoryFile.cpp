#include "app/posix/HistoryFile.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "serial/ComPorts.h"
#include "serial/posix/PortMap.h"
#include "serial/posix/UsbIdentity.h"

namespace {

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Makes `folder` and the missing ones above it (0700) up to `base`, which is never made.
bool MakeFolders(const std::string& folder, const std::string& base, std::string& error)
{
    struct stat info {};
    if (folder.empty() || stat(folder.c_str(), &info) == 0)
        return true;
    if (folder.size() <= base.size() || folder.compare(0, base.size(), base) != 0 || folder[base.size()] != '/') {
        error = "the folder " + folder + " is missing";
        return false;
    }
    if (!MakeFolders(FolderOf(folder), base, error))
        return false;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = folder + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Takes the flock `kind` on `fd`, waiting at most kHistoryLockWaitMs for another
// holder to let go; false with `error` past that. A file system without locks
// goes on unlocked, as it always has.
bool LockWithinLimit(int fd, int kind, std::string& error)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHistoryLockWaitMs);
    for (;;) {
        if (flock(fd, kind | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return true;
        if (std::chrono::steady_clock::now() >= giveUp) {
            error = HistoryLockedReason();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

PosixHistoryFile::PosixHistoryFile(std::string path, std::string base)
    : m_Path(std::move(path)), m_Base(std::move(base))
{
    if (m_Base.empty())
        m_Base = FolderOf(m_Path);
}

PosixHistoryFile PosixHistoryFile::Default()
{
    const std::string given = Env("KV73_HISTORY");
    if (!given.empty())
        return PosixHistoryFile(given);
    const std::string state = Env("XDG_STATE_HOME");
    if (!state.empty() && state[0] == '/')
        return PosixHistoryFile(state + "/kv73update/history.jsonl", FolderOf(state));
    const std::string home = Env("HOME");
    if (!home.empty())
        return PosixHistoryFile(home + "/.local/state/kv73update/history.jsonl", home);
    return PosixHistoryFile(std::string());
}

bool PosixHistoryFile::Append(const std::string& line, std::string& error)
{
    if (m_Path.empty()) {
        error = "neither HOME nor XDG_STATE_HOME is set";
        return false;
    }
    if (!MakeFolders(FolderOf(m_Path), m_Base, error))
        return false;
    const int fd = open(m_Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // O_APPEND puts each write at the end; the lock keeps a reader (and a writer on
    // a file system where appends are not atomic) from seeing half a line.
    if (!LockWithinLimit(fd, LOCK_EX, error)) {
        close(fd);
        return false;
    }
    const std::string whole = line + "\n";
    size_t written = 0;
    bool ok = true;
    while (written < whole.size()) {
        const ssize_t count = write(fd, whole.data() + written, whole.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            error = std::strerror(errno);
            ok = false;
            break;
        }
        written += size_t(count);
    }
    flock(fd, LOCK_UN);
    if (close(fd) != 0 && ok) {
        error = std::strerror(errno);
        ok = false;
    }
    return ok;
}

bool PosixHistoryFile::ReadLines(std::vector<std::string>& lines, std::string& error)
{
    lines.clear();
    if (m_Path.empty()) {
        error = "neither HOME nor XDG_STATE_HOME is set";
        return false;
    }
    const int fd = open(m_Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        error = std::strerror(errno);  // the caller names the file
        return false;
    }
    if (!LockWithinLimit(fd, LOCK_SH, error)) {
        close(fd);
        return false;
    }
    std::string text;
    char chunk[65536];
    int failure = 0;
    for (;;) {
        const ssize_t count = read(fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            failure = errno;
        if (count <= 0)
            break;
        text.append(chunk, size_t(count));
    }
    flock(fd, LOCK_UN);
    close(fd);
    // A history read in part (or a folder in its place) is not shown as if it
    // were the whole of it.
    if (failure != 0) {
        error = std::strerror(failure);
        return false;
    }
    lines = SplitHistoryLines(text, false);  // Append ends each line with LF
    return true;
}

PortFacts PosixPortFacts(const std::string& portMapDir, int port, const std::string& sysRoot,
                         const std::string& devRoot)
{
    PortFacts facts;
    if (portMapDir.empty())
        return facts;
    facts.device = PortMap(portMapDir, devRoot, sysRoot).DeviceNode(port);
    if (facts.device.empty())
        return facts;
    // The same reading of sysfs as the terminal's list and its usb: ports.
    const UsbFacts usb = UsbFactsOfDevice(sysRoot, facts.device);
    facts.usbVendor = usb.vendorId;
    facts.usbProduct = usb.productId;
    facts.usbSerial = usb.serial;
    return facts;
}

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

namespace {

// What a file that is not a regular one is, for a person.
std::string KindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

// Opens `path` so that the open itself cannot wait (on a FIFO without its other
// end, a device that is slow to open), and keeps it only when it is a regular
// file: a FIFO would hold the run's end, and with it the Base's outcome, until
// some other program read or wrote it. -1 with `error` otherwise; errno is the
// open's when it failed there.
int OpenRegular(const std::string& path, int flags, std::string& error)
{
    const int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        error = std::strerror(errno);
        close(fd);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        // A folder keeps the system's own words, as when it is read.
        error = S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "it is " + KindOf(info.st_mode) + ", not a regular file";
        close(fd);
        errno = 0;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Writes all of `bytes` at the end of `fd`; false with `error` when the system
// took less (a full disk).
bool WriteAll(int fd, const std::string& bytes, std::string& error)
{
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            error = count < 0 ? std::strerror(errno) : std::strerror(ENOSPC);
            return false;
        }
        written += size_t(count);
    }
    return true;
}

}  // namespace

bool PosixHistoryFile::Append(const std::string& line, std::string& error)
{
    if (m_Path.empty()) {
        error = "neither HOME nor XDG_STATE_HOME is set";
        return false;
    }
    if (!MakeFolders(FolderOf(m_Path), m_Base, error))
        return false;
    // Read too: its last byte tells whether it ends with a line's end.
    const int fd = OpenRegular(m_Path, O_RDWR | O_APPEND | O_CREAT, error);
    if (fd < 0)
        return false;
    // O_APPEND puts each write at the end; the lock keeps a reader (and a writer on
    // a file system where appends are not atomic) from seeing half a line.
    if (!LockWithinLimit(fd, LOCK_EX, error)) {
        close(fd);
        return false;
    }
    std::string whole = line + "\n";
    struct stat info {};
    const off_t before = fstat(fd, &info) == 0 ? info.st_size : -1;
    // A file that ends part-way through a line (cut short by a crash, or written
    // by another program) would swallow this record: it starts a line of its own.
    char last = '\n';
    if (before > 0 && pread(fd, &last, 1, before - 1) == 1 && last != '\n')
        whole.insert(whole.begin(), '\n');
    bool ok = WriteAll(fd, whole, error);
    // What part of the line did go out is taken back, so that no fragment stays
    // for the next record to be glued to.
    if (!ok && before >= 0)
        (void)!ftruncate(fd, before);
    flock(fd, LOCK_UN);
    if (close(fd) != 0 && ok) {
        error = std::strerror(errno);
        ok = false;
    }
    return ok;
}

bool PosixHistoryFile::ReadLines(const std::function<void(const std::string& line)>& each, std::string& error)
{
    if (m_Path.empty()) {
        error = "neither HOME nor XDG_STATE_HOME is set";
        return false;
    }
    const int fd = OpenRegular(m_Path, O_RDONLY, error);  // the caller names the file
    if (fd < 0 && errno == ENOENT) {
        error.clear();
        return true;
    }
    if (fd < 0)
        return false;
    HistoryLineSplitter splitter(false, each);  // Append ends each line with LF
    char chunk[65536];
    int failure = 0;
    for (;;) {
        // Locked a piece at a time: a writer never waits on what the caller does
        // with the lines (a terminal's output held by a pager, say), only on a read.
        if (!LockWithinLimit(fd, LOCK_SH, error)) {
            close(fd);
            return false;
        }
        ssize_t count = 0;
        do
            count = read(fd, chunk, sizeof chunk);
        while (count < 0 && errno == EINTR);
        if (count < 0)
            failure = errno;
        flock(fd, LOCK_UN);
        if (count <= 0)
            break;
        splitter.Add(chunk, size_t(count));
    }
    close(fd);
    // A history read in part (or a folder in its place) is not shown as if it
    // were the whole of it.
    if (failure != 0) {
        error = std::strerror(failure);
        return false;
    }
    splitter.Finish();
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

std::string DeviceNodeOf(const std::string& path)
{
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return {};
    std::string node = resolved;
    free(resolved);
    return node;
}

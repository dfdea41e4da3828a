#include "ui/terminal/posix/PosixTerminalSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/Product.h"
#include "firmware/PageImage.h"
#include "firmware/SystemFileSystem.h"
#include "serial/ComPorts.h"
#include "serial/LineWait.h"
#include "serial/SystemPeerNotices.h"
#include "serial/posix/PortHolders.h"
#include "serial/posix/PortMap.h"
#include "serial/posix/SystemPortSource.h"
#include "serial/posix/SystemSerialDriver.h"
#include "serial/posix/UsbIdentity.h"
#include "ui/terminal/RunTimer.h"
#include "ui/terminal/posix/Checkup.h"

namespace {

class PosixRunEnvironment final : public IRunEnvironment {
public:
    PosixRunEnvironment(IClock& clock, ISettingsStore& settings, const std::string& portMapDir, std::mutex& scanTurn)
        : m_Serial(portMapDir),
          m_MapPorts(portMapDir),
          m_Ports(m_MapPorts, scanTurn),
          m_Timer(clock),
          m_Services{clock, settings, m_Files, m_Serial, m_Ports, m_Peers, m_Idle, m_Timer}
    {
    }
    RunServices& Services() override { return m_Services; }

private:
    SystemFileSystem m_Files;
    SystemSerialDriver m_Serial;
    SystemPortSource m_MapPorts;
    TurnTakingPortSource m_Ports;
    SystemPeerNotices m_Peers;
    BlockingLineIdle m_Idle;
    BlockingRunTimer m_Timer;
    RunServices m_Services;
};

// Whether `a` is the device node `b` describes (whichever node or link names it).
bool SameDevice(const std::string& a, const struct stat& b)
{
    struct stat status {};
    return stat(a.c_str(), &status) == 0 && S_ISCHR(status.st_mode) && status.st_rdev == b.st_rdev;
}

}  // namespace

PosixTerminalSystem::PosixTerminalSystem(IClock& clock, ISettingsStore& settings, std::string portMapDir,
                                         std::string tempBase, std::string devRoot, std::string sysRoot,
                                         std::string procRoot)
    : m_Clock(clock),
      m_Settings(settings),
      m_PortMapDir(std::move(portMapDir)),
      m_TempBase(std::move(tempBase)),
      m_DevRoot(std::move(devRoot)),
      m_SysRoot(std::move(sysRoot)),
      m_ProcRoot(std::move(procRoot))
{
}

PosixTerminalSystem::~PosixTerminalSystem()
{
    for (const auto& [folder, fd] : m_LockedFolders)
        close(fd);
}

std::unique_ptr<IRunEnvironment> PosixTerminalSystem::MakeRunEnvironment()
{
    return std::make_unique<PosixRunEnvironment>(m_Clock, m_Settings, m_PortMapDir, m_ScanTurn);
}

std::vector<PortListing> PosixTerminalSystem::ListPorts()
{
    std::vector<PortListing> ports;
    {
        std::lock_guard<std::mutex> lock(m_ScanTurn);
        ports = ListSystemPorts(m_PortMapDir, m_DevRoot, m_SysRoot, m_ProcRoot);
    }
    for (PortListing& port : ports) {
        port.usb = UsbFactsOfDevice(m_SysRoot, port.device);
        port.latencyTimerMs = LatencyTimerOfDevice(m_SysRoot, port.device);
    }
    NameHolders(ports, SystemPeerNotices().ListWindows());
    for (PortListing& port : ports)
        if (port.heldBy.empty())
            port.heldBy = HoldersOf(port.device);
    return ports;
}

std::string PosixTerminalSystem::HoldersOf(const std::string& device)
{
    return HoldersText(ProcessesHolding(m_ProcRoot, device, long(getpid())));
}

std::vector<CheckupFinding> PosixTerminalSystem::Checkup()
{
    CheckupSystem system = ThisProcessCheckup(m_PortMapDir);
    system.devRoot = m_DevRoot;
    system.procRoot = m_ProcRoot;
    system.sysRoot = m_SysRoot;
    return ::Checkup(system);
}

int PosixTerminalSystem::RememberedPort()
{
    return RememberedPortFrom(m_Settings.ReadInt(product::kSettingsSection, product::kComPortEntry, kNoPort));
}

std::string PosixTerminalSystem::PortsProblem()
{
    std::lock_guard<std::mutex> lock(m_ScanTurn);
    return PortMap(m_PortMapDir).Problem();
}

int PosixTerminalSystem::PortOfDevice(const std::string& path, std::string& error)
{
    const PortLookup found = FindPort(path, std::string());
    error = found.error;
    return found.port;
}

PortLookup PosixTerminalSystem::FindPort(const std::string& device, const std::string& usbSerial)
{
    PortLookup found;
    found.error = PortsProblem();
    if (!found.error.empty())
        return found;
    std::string path = device;
    const std::string name = usbSerial.empty() ? device : "usb:" + usbSerial;
    if (!usbSerial.empty()) {
        const std::vector<std::string> ttys = TtysWithUsbSerial(m_SysRoot, usbSerial);
        if (ttys.empty()) {
            found.missing = true;
            found.error = name + ": no USB serial adapter with this serial number is connected.";
            return found;
        }
        if (ttys.size() > 1) {
            std::string devices;
            for (const std::string& tty : ttys)
                devices += (devices.empty() ? "" : ", ") + m_DevRoot + "/" + tty;
            found.error = name + " names " + std::to_string(ttys.size()) + " ports (" + devices +
                          "): give the Base's port by its COM number or device path instead.";
            return found;
        }
        path = m_DevRoot + "/" + ttys.front();
    }
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        // Nothing there by that name (unplugged, mistyped): not found, as a COM
        // number with no device is. Anything else (no permission to look) is said.
        found.missing = errno == ENOENT || errno == ENOTDIR;
        found.error = path + ": " + std::strerror(errno);
        return found;
    }
    PortMap map(m_PortMapDir, m_DevRoot, m_SysRoot, m_ProcRoot);
    if (!S_ISCHR(status.st_mode) || !map.IsTerminal(path)) {
        found.error = path + " is not a serial port.";
        return found;
    }
    std::lock_guard<std::mutex> lock(m_ScanTurn);
    // The system's devices keep the numbers a scan gives them (a by-id link its
    // own); any other serial line or pty gets the next free one.
    std::vector<PortMapEntry> present;
    map.Refresh(present);
    if (map.IsSerialLine(path)) {
        found.port = map.Assign(path);
    } else {
        // Another kind of terminal (a virtual console) only by the user's own link.
        for (const PortMapEntry& entry : present)
            if (found.port == 0 && SameDevice(entry.device, status))
                found.port = entry.port;
        if (found.port == 0) {
            int free = 0;
            for (int n = kFirstComPort; n <= kLastComPort && free == 0; ++n)
                if (map.Resolve(n).empty())
                    free = n;
            found.error = path + " has no COM number in the port map " + m_PortMapDir +
                          ". If it is the Base's port, give it one, for example:\n  ln -s " + path + " " +
                          m_PortMapDir + "/" + ComPortName(free != 0 ? free : kLastComPort);
            return found;
        }
    }
    if (found.port == 0)
        found.error = path + " could not be given a COM number in the port map " + m_PortMapDir + ": " +
                      (errno != 0 ? std::strerror(errno) : "every number from COM1 to COM100 is taken") + ".";
    return found;
}

namespace {

constexpr char kFolderPrefix[] = "kv73-flash-";
constexpr size_t kFolderNameLength = sizeof kFolderPrefix - 1 + 6;  // mkdtemp's six letters

// Removes the page image (a regular file of that name, nothing else) and then the
// folder, if nothing else is left in it.
void RemoveRunFolder(int baseFd, const char* name, int folderFd)
{
    struct stat status {};
    if (fstatat(folderFd, kPageImageName, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode))
        unlinkat(folderFd, kPageImageName, 0);
    unlinkat(baseFd, name, AT_REMOVEDIR);
}

// The folders of this user's runs that were killed (kill -9, a crash, a power cut
// of the terminal): nobody holds their lock. Another user's folders, links, and
// folders whose run is alive are left alone.
void RemoveAbandonedFolders(const std::string& base)
{
    const int baseFd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (baseFd < 0)
        return;
    if (DIR* dir = fdopendir(dup(baseFd))) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() != kFolderNameLength || name.compare(0, sizeof kFolderPrefix - 1, kFolderPrefix) != 0)
                continue;
            const int folderFd =
                openat(baseFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (folderFd < 0)
                continue;
            struct stat status {};
            if (fstat(folderFd, &status) == 0 && status.st_uid == geteuid() &&
                flock(folderFd, LOCK_EX | LOCK_NB) == 0)
                RemoveRunFolder(baseFd, name.c_str(), folderFd);
            close(folderFd);
        }
        closedir(dir);
    }
    close(baseFd);
}

}  // namespace

std::string PosixTerminalSystem::MakePrivateFolder(std::string& error)
{
    RemoveAbandonedFolders(m_TempBase);
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::string pattern = m_TempBase + kFolderPrefix + "XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            error = "Cannot make a folder in " + m_TempBase + ": " + std::strerror(errno);
            return std::string();
        }
        // Locked at once. Another program's clean-up may take a folder in the moment
        // before that (it finds it unlocked and empty): then this one takes another.
        const int fd = open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat status {};
        if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &status) == 0 && status.st_nlink > 0) {
            std::lock_guard<std::mutex> lock(m_FoldersTurn);
            m_LockedFolders[pattern + "/"] = fd;
            return pattern + "/";
        }
        if (fd >= 0)
            close(fd);
    }
    error = "Cannot make a folder of its own in " + m_TempBase + ": others kept taking it.";
    return std::string();
}

void PosixTerminalSystem::RemoveFolder(const std::string& folder)
{
    // Only what a run leaves there: regular files of its own (the page image).
    if (DIR* dir = opendir(folder.c_str())) {
        const int fd = dirfd(dir);
        while (const dirent* entry = readdir(dir)) {
            struct stat status {};
            if (fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode))
                unlinkat(fd, entry->d_name, 0);
        }
        closedir(dir);
    }
    rmdir(folder.c_str());
    // The lock goes last: until the folder is gone it is this run's.
    std::lock_guard<std::mutex> lock(m_FoldersTurn);
    const auto locked = m_LockedFolders.find(folder);
    if (locked != m_LockedFolders.end()) {
        close(locked->second);
        m_LockedFolders.erase(locked);
    }
}

std::string PosixTerminalSystem::DeviceIdentity(int port)
{
    // A Base plugged in anew shows as a new device node (the system makes it
    // afresh: a new inode, often a new device number) or a new map link. Times
    // and modes of the device are left out: a chmod, an ACL or `udevadm trigger`
    // changes them on the same Base. A USB adapter's entry (usb:...) leads to
    // whichever node its adapter has now, and to nothing while it is unplugged.
    // A pseudo-terminal made again comes back with the same number, node and
    // inode, and a link removed and made again often gets the inode it had: only
    // the link's birth time (its modification time where the file system keeps
    // none: only `touch -h` changes that) tells a simulated Base plugged in again
    // within a poll from the one before.
    const std::string entry = m_PortMapDir + "/" + ComPortName(port);
    const std::string device = PortMap(m_PortMapDir, m_DevRoot, m_SysRoot, m_ProcRoot).Resolve(port);
    struct statx link {};
    struct stat node {};
    if (device.empty() ||
        statx(AT_FDCWD, entry.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME | STATX_MTIME, &link) != 0 ||
        stat(device.c_str(), &node) != 0 || !S_ISCHR(node.st_mode))
        return std::string();
    const statx_timestamp born = (link.stx_mask & STATX_BTIME) != 0 ? link.stx_btime : link.stx_mtime;
    char identity[128];
    std::snprintf(identity, sizeof identity, "%llx@%llx.%x/%llx:%llx", static_cast<unsigned long long>(link.stx_ino),
                  static_cast<unsigned long long>(born.tv_sec), static_cast<unsigned>(born.tv_nsec),
                  static_cast<unsigned long long>(node.st_rdev), static_cast<unsigned long long>(node.st_ino));
    return identity;
}

std::string PosixTerminalSystem::DeviceOfPort(int port)
{
    return PortMap(m_PortMapDir, m_DevRoot, m_SysRoot, m_ProcRoot).DeviceNode(port);
}

#include "serial/posix/PortMap.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

namespace {

std::vector<std::string> ListDir(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return names;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(d);
    return names;
}

// "COM7" -> 7; 0 for anything that is not exactly COM and a number 1..100 without leading zeros.
int PortFromName(const std::string& name)
{
    if (name.size() < 4 || name.size() > 6 || name.compare(0, 3, "COM") != 0 || name[3] == '0')
        return 0;
    int n = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return 0;
        n = n * 10 + (name[i] - '0');
    }
    return n >= PortMap::kFirstPort && n <= PortMap::kLastPort ? n : 0;
}

// Which file a path ends at, following links; false when it is not there or is a directory.
bool Identify(const std::string& path, std::pair<dev_t, ino_t>& id)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

std::string ReadLink(const std::string& path)
{
    char target[4096];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return {};
    return std::string(target, size_t(n));
}

// ttyUSB2 before ttyUSB10.
std::vector<std::string> TtysNamed(const std::vector<std::string>& names, const std::string& prefix)
{
    std::vector<std::pair<long, std::string>> found;
    for (const std::string& name : names) {
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string digits = name.substr(prefix.size());
        if (digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        found.emplace_back(std::strtol(digits.c_str(), nullptr, 10), name);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> result;
    for (auto& f : found)
        result.push_back(f.second);
    return result;
}

// The device numbers of one tty driver, from a line of /proc/tty/drivers such as
// "usbserial  /dev/ttyUSB  188 0-511 serial" or "serial  /dev/ttyS  4 64-111 serial".
struct TtyRange {
    unsigned major = 0;
    unsigned firstMinor = 0;
    unsigned lastMinor = 0;
    std::string type;  // "serial", "pty:slave", "console" ...
};

// The ranges of every tty driver the kernel lists; `readable` false (and none)
// when the table cannot be read.
std::vector<TtyRange> DriverRanges(const std::string& procRoot, bool& readable)
{
    std::vector<TtyRange> ranges;
    std::ifstream table(procRoot + "/tty/drivers");
    readable = static_cast<bool>(table);
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string word; fields >> word;)
            f.push_back(word);
        if (f.size() < 5)
            continue;
        const std::string& type = f[f.size() - 1];
        const std::string& minors = f[f.size() - 2];
        const std::string& major = f[f.size() - 3];
        TtyRange r;
        r.type = type;
        char* end = nullptr;
        r.major = unsigned(std::strtoul(major.c_str(), &end, 10));
        if (major.empty() || *end)
            continue;
        r.firstMinor = unsigned(std::strtoul(minors.c_str(), &end, 10));
        if (end == minors.c_str())
            continue;
        r.lastMinor = r.firstMinor;
        if (*end == '-') {
            const char* last = end + 1;
            r.lastMinor = unsigned(std::strtoul(last, &end, 10));
            if (end == last)
                continue;
        }
        if (*end)
            continue;
        ranges.push_back(r);
    }
    return ranges;
}

// The ranges of the drivers whose devices may be serial ports. The kernel's own
// devices (type "system": /dev/tty, /dev/console, /dev/ptmx) and pty masters are left
// out. An unreadable table gives no ranges: then nothing counts as a terminal.
std::vector<TtyRange> PortRanges(const std::string& procRoot)
{
    bool readable = false;
    std::vector<TtyRange> ranges = DriverRanges(procRoot, readable);
    ranges.erase(std::remove_if(ranges.begin(), ranges.end(),
                                [](const TtyRange& r) {
                                    return r.type.compare(0, 6, "system") == 0 || r.type == "pty:master";
                                }),
                 ranges.end());
    return ranges;
}

const TtyRange* RangeOf(const std::vector<TtyRange>& ranges, const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return nullptr;
    const unsigned maj = major(st.st_rdev), min = minor(st.st_rdev);
    for (const TtyRange& r : ranges)
        if (r.major == maj && min >= r.firstMinor && min <= r.lastMinor)
            return &r;
    return nullptr;
}

bool InRanges(const std::vector<TtyRange>& ranges, const std::string& path)
{
    return RangeOf(ranges, path) != nullptr;
}

// Makes `path` and the folders missing above it, below `base`, which must be
// there already; errno tells why not.
bool MakeDirs(const std::string& path, const std::string& base)
{
    struct stat st {};
    if (!base.empty()) {
        if (stat(base.c_str(), &st) != 0)
            return false;
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
    }
    for (size_t pos = base.empty() ? 1 : base.size() + 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/')
            continue;
        const std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    if (stat(path.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

std::string Parent(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A link's text that names a USB adapter's port (see PortMap.h) rather than a path.
bool IsIdentity(const std::string& target)
{
    UsbPortIdentity identity;
    return ParseUsbPortIdentity(target, identity);
}

// The devices whose tty carries the identity `target` names: the nodes the kernel
// has given that adapter's port now. None for a target that names no identity.
std::vector<std::string> Carriers(const std::string& target,
                                  const std::vector<std::pair<std::string, UsbPortIdentity>>& ttys,
                                  const std::string& devRoot)
{
    std::vector<std::string> devices;
    UsbPortIdentity identity;
    if (!ParseUsbPortIdentity(target, identity))
        return devices;
    for (const auto& [tty, id] : ttys)
        if (id == identity)
            devices.push_back(devRoot + "/" + tty);
    return devices;
}

}  // namespace

PortMap::PortMap(std::string mapDir, std::string devRoot, std::string sysRoot, std::string procRoot)
    : m_MapDir(std::move(mapDir)),
      m_DevRoot(std::move(devRoot)),
      m_SysRoot(std::move(sysRoot)),
      m_ProcRoot(std::move(procRoot))
{
}

bool PortMap::IsTerminal(const std::string& path) const
{
    return InRanges(PortRanges(m_ProcRoot), path);
}

std::string PortMap::TtyDriverType(const std::string& path, bool& known) const
{
    const std::vector<TtyRange> ranges = DriverRanges(m_ProcRoot, known);
    const TtyRange* range = RangeOf(ranges, path);
    return range != nullptr ? range->type : std::string();
}

bool PortMap::IsSerialLine(const std::string& path) const
{
    const std::vector<TtyRange> ranges = PortRanges(m_ProcRoot);
    const TtyRange* range = RangeOf(ranges, path);
    return range != nullptr && (range->type == "serial" || range->type == "pty:slave");
}

std::string PortMap::DefaultDirectory()
{
    return DefaultOrigin().dir;
}

PortMap::Origin PortMap::DefaultOrigin()
{
    if (const char* map = std::getenv("KV73_PORT_MAP"); map && *map)
        return {map, "KV73_PORT_MAP", Parent(map)};
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return {std::string(config) + "/kv73update/ports", "XDG_CONFIG_HOME", Parent(config)};
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return {std::string(home) + "/.config/kv73update/ports", "HOME", home};
    return {};
}

bool PortMap::MakeMapDir() const
{
    errno = 0;
    if (m_MapDir.empty())
        return false;
    // The default map is made up to the folder its variable names; any other, only
    // the map's own folder.
    const Origin origin = DefaultOrigin();
    std::string base = origin.dir == m_MapDir ? origin.base : Parent(m_MapDir);
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    if (base == "/")
        base.clear();
    return MakeDirs(m_MapDir, base);
}

std::string PortMap::Problem() const
{
    const Origin origin = DefaultOrigin();
    const bool isDefault = !m_MapDir.empty() && origin.dir == m_MapDir;
    const std::string setBy = isDefault ? " (set by " + origin.variable + ")" : std::string();
    if (m_MapDir.empty())
        return "The port map, which gives the serial ports their COM numbers, has no folder: none of "
               "KV73_PORT_MAP, XDG_CONFIG_HOME and HOME is set. Set KV73_PORT_MAP to a folder for it, for "
               "example: export KV73_PORT_MAP=/path/to/kv73update/ports";
    if (MakeMapDir())
        return std::string();
    const int error = errno;
    struct stat st {};
    if (stat(m_MapDir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        return "The port map " + m_MapDir + setBy +
               " is not a folder. Move it away, or set KV73_PORT_MAP to a folder for the port map.";
    if (isDefault && origin.variable == "HOME" && stat(origin.base.c_str(), &st) != 0)
        return "The port map's folder " + m_MapDir + " cannot be made: the home folder " + origin.base +
               " (HOME) does not exist. Set HOME to your home folder, or KV73_PORT_MAP to a folder for the port map.";
    return "The port map's folder " + m_MapDir + setBy + " cannot be made: " + std::strerror(error != 0 ? error : EIO) +
           ". Set KV73_PORT_MAP to a folder for the port map.";
}

std::string PortMap::EntryPath(int port) const
{
    return m_MapDir + "/COM" + std::to_string(port);
}

std::string PortMap::Resolve(int port) const
{
    if (m_MapDir.empty() || port < kFirstPort || port > kLastPort)
        return {};
    const std::string target = ReadLink(EntryPath(port));
    // sysfs is read only for an adapter's entry.
    return ResolveTarget(port, target, IsIdentity(target) ? UsbTtys(m_SysRoot) : UsbTtyList());
}

std::string PortMap::DeviceNode(int port) const
{
    const std::string device = Resolve(port);
    char* resolved = device.empty() ? nullptr : realpath(device.c_str(), nullptr);
    if (resolved == nullptr)
        return {};
    std::string node = resolved;
    free(resolved);
    return node;
}

std::string PortMap::ResolveTarget(int port, const std::string& target, const UsbTtyList& ttys) const
{
    if (target.empty())
        return {};
    if (IsIdentity(target)) {
        const std::vector<std::string> devices = Carriers(target, ttys, m_DevRoot);
        return devices.size() == 1 ? devices.front() : EntryPath(port);
    }
    return target[0] == '/' ? target : m_MapDir + "/" + target;
}

std::vector<PortMapLink> PortMap::Links() const
{
    std::vector<PortMapLink> links;
    if (m_MapDir.empty())
        return links;
    std::vector<int> ports;
    for (const std::string& name : ListDir(m_MapDir))
        if (const int port = PortFromName(name))
            ports.push_back(port);
    std::sort(ports.begin(), ports.end());
    UsbTtyList ttys;
    bool read = false;
    for (const int port : ports) {
        PortMapLink link;
        link.port = port;
        link.target = ReadLink(EntryPath(port));
        if (link.target.empty())
            continue;
        link.adapter = IsIdentity(link.target);
        if (link.adapter) {
            if (!read)
                ttys = UsbTtys(m_SysRoot);
            read = true;
            link.devices = Carriers(link.target, ttys, m_DevRoot);
        }
        links.push_back(link);
    }
    return links;
}

std::string PortMap::IdentityLink(const std::string& device) const
{
    return IdentityLinkWith(device, UsbTtys(m_SysRoot));
}

std::string PortMap::IdentityLinkWith(const std::string& device, const UsbTtyList& ttys) const
{
    // Only the kernel's own names, which it hands to whichever adapter comes next.
    const size_t slash = device.find_last_of('/');
    if (slash == std::string::npos || device.substr(0, slash) != m_DevRoot)
        return {};
    const std::string name = device.substr(slash + 1);
    if (TtysNamed({name}, "ttyUSB").empty() && TtysNamed({name}, "ttyACM").empty())
        return {};
    const UsbPortIdentity* identity = nullptr;
    int carriers = 0;
    for (const auto& [tty, id] : ttys)
        if (tty == name)
            identity = &id;
    if (identity == nullptr || !identity->Usable())
        return {};
    for (const auto& [tty, id] : ttys)
        carriers += id == *identity ? 1 : 0;
    // Two adapters sold with one serial number cannot be told apart: each is
    // numbered by its node, as one without a serial number is.
    return carriers == 1 ? UsbPortIdentityText(*identity) : std::string();
}

std::vector<std::string> PortMap::SystemDevices() const
{
    std::vector<std::string> devices;
    const std::string byId = m_DevRoot + "/serial/by-id";
    std::vector<std::string> stable = ListDir(byId);
    std::sort(stable.begin(), stable.end());
    for (const std::string& name : stable)
        devices.push_back(byId + "/" + name);

    const std::vector<std::string> dev = ListDir(m_DevRoot);
    for (const char* prefix : {"ttyUSB", "ttyACM"})
        for (const std::string& name : TtysNamed(dev, prefix))
            devices.push_back(m_DevRoot + "/" + name);

    // The kernel lists ttyS0..ttyS31 whether or not a UART is behind them; type 0 is "unknown".
    for (const std::string& name : TtysNamed(dev, "ttyS")) {
        const std::string sys = m_SysRoot + "/class/tty/" + name;
        struct stat st {};
        if (stat((sys + "/device").c_str(), &st) != 0)
            continue;
        std::ifstream type(sys + "/type");
        int uart = -1;
        if (type >> uart && uart == 0)
            continue;
        devices.push_back(m_DevRoot + "/" + name);
    }
    return devices;
}

bool PortMap::Refresh(std::vector<PortMapEntry>& present)
{
    present.clear();
    if (!MakeMapDir())
        return false;
    DIR* d = opendir(m_MapDir.c_str());
    if (!d)
        return false;
    closedir(d);

    const UsbTtyList ttys = UsbTtys(m_SysRoot);
    std::map<int, std::string> entries;  // each number's device now
    std::map<int, std::string> targets;  // and what its link holds
    auto read = [&](int port) {
        targets[port] = ReadLink(EntryPath(port));
        entries[port] = ResolveTarget(port, targets[port], ttys);
    };
    for (const std::string& name : ListDir(m_MapDir))
        if (const int port = PortFromName(name))
            read(port);

    // A device reached by two names (by-id link and ttyUSB0) gets one number.
    auto numbered = [&](const std::string& device) {
        std::pair<dev_t, ino_t> id, other;
        const bool known = Identify(device, id);
        for (const auto& entry : entries) {
            if (entry.second == device)
                return true;
            if (known && Identify(entry.second, other) && other == id)
                return true;
        }
        return false;
    };

    // Only terminals get a number or are offered: a name in /dev, or a link the
    // user made, may end at anything.
    const std::vector<TtyRange> ranges = PortRanges(m_ProcRoot);
    for (const std::string& device : SystemDevices()) {
        if (!InRanges(ranges, device) || numbered(device))
            continue;
        const std::string identity = IdentityLinkWith(device, ttys);
        const std::string& link = identity.empty() ? device : identity;
        for (int port = kFirstPort; port <= kLastPort; ++port) {
            if (entries.count(port))
                continue;
            if (symlink(link.c_str(), EntryPath(port).c_str()) == 0) {
                entries[port] = device;
                targets[port] = link;
                break;
            }
            if (errno != EEXIST)
                break;
            read(port);  // another run took this number meanwhile
            if (numbered(device))
                break;
        }
    }

    for (const auto& entry : entries) {
        if (InRanges(ranges, entry.second))  // a device that is gone keeps its number but is not offered
            present.push_back({entry.first, entry.second, targets[entry.first]});
    }
    return true;
}

int PortMap::Assign(const std::string& device)
{
    if (!MakeMapDir())
        return 0;
    const UsbTtyList ttys = UsbTtys(m_SysRoot);
    std::map<int, std::string> entries;
    for (const std::string& name : ListDir(m_MapDir))
        if (const int port = PortFromName(name))
            entries[port] = ResolveTarget(port, ReadLink(EntryPath(port)), ttys);
    // The path itself first: a by-id link keeps its number while its adapter is
    // unplugged, and whatever it leads to when it is back.
    for (const auto& entry : entries)
        if (entry.second == device)
            return entry.first;
    std::pair<dev_t, ino_t> id{}, other{};
    const bool known = Identify(device, id);
    if (known)
        for (const auto& entry : entries)
            if (Identify(entry.second, other) && other == id)
                return entry.first;
    // A USB adapter's node is numbered by the adapter, as a scan numbers it.
    const std::string identity = IdentityLinkWith(device, ttys);
    const std::string& link = identity.empty() ? device : identity;
    for (int port = kFirstPort; port <= kLastPort; ++port) {
        if (entries.count(port))
            continue;
        if (symlink(link.c_str(), EntryPath(port).c_str()) == 0)
            return port;
        if (errno != EEXIST)
            return 0;
        // Another run took this number meanwhile: perhaps for this device.
        const std::string taken = ResolveTarget(port, ReadLink(EntryPath(port)), ttys);
        if (taken == device || (known && Identify(taken, other) && other == id))
            return port;
    }
    errno = 0;  // no number free
    return 0;
}

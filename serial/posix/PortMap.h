#pragma once
#include <string>
#include <vector>

#include "serial/ComPorts.h"
#include "serial/posix/UsbIdentity.h"

// Linux has no numbered COM ports, so a per-user port map gives them their
// numbers: a directory with one symbolic link per number, e.g.
//   ~/.config/kv73update/ports/COM7 -> /dev/serial/by-id/usb-FTDI_..._A10K3-if00-port0
//   ~/.config/kv73update/ports/COM3 -> usb:0403:6001:A10K3XYZ:if00-port0
// Every serial device the system has is given the lowest free number the first
// time it is seen and keeps it, so a Base keeps its COM number across runs and
// replugging. A user may point any number at any terminal (a pty included) with ln -s;
// a link to anything else (a file, /dev/null) is neither offered nor opened.
//
// A USB adapter is numbered by what it is, not by the node the kernel gives it
// this time: its stable /dev/serial/by-id name where udev makes one, else (no
// udev: a container, a small VM) its vendor, product and serial number and which
// of its ports it is, written as the link's text (the second example). Without
// that, an adapter plugged back while its old ttyUSB0 was still held comes up as
// ttyUSB1 and would get a new number; with it, the number follows the adapter, as
// on Windows. The entry stays a symbolic link, so `ls -l` shows it and `ln -sfn`
// makes one by hand; to anything that does not know the form (an older version
// of this program, a script) it is a link that leads nowhere, an unplugged port,
// never a device that is not the adapter. Adapters without a serial number,
// several carrying one identity, UARTs and ptys are numbered by their path.
struct PortMapEntry {
    int port = 0;
    std::string device;  // the device it leads to now
    std::string link;    // what the entry holds: a path, or an adapter's identity (usb:...)
};

// An entry as the map holds it, and where it leads now.
struct PortMapLink {
    int port = 0;
    std::string target;    // the link's text: a path (a relative one is read from the map's folder), or usb:...
    bool adapter = false;  // `target` names a USB adapter's port by its identity
    // For an adapter's entry, the devices that carry its identity now: none while
    // it is unplugged; two or more when adapters were sold with one serial
    // number, and then the entry leads to none of them.
    std::vector<std::string> devices;
};

class PortMap {
public:
    // `devRoot`, `sysRoot` and `procRoot` stand for /dev, /sys and /proc; tests hand in a fake tree.
    explicit PortMap(std::string mapDir, std::string devRoot = "/dev", std::string sysRoot = "/sys",
                     std::string procRoot = "/proc");

    // $KV73_PORT_MAP, else $XDG_CONFIG_HOME/kv73update/ports, else $HOME/.config/kv73update/ports;
    // empty when none of them is set. A program asks once, at start-up, and hands the
    // folder to its serial driver and port source.
    static std::string DefaultDirectory();

    // Where DefaultDirectory comes from: the variable that sets it, and the folder
    // above it that must be there already (HOME itself; the parent of
    // XDG_CONFIG_HOME or of KV73_PORT_MAP). That one is never made: a missing
    // home is a mistake to report, not a folder to create (as root, anywhere).
    struct Origin {
        std::string dir;       // empty when none of the variables is set
        std::string variable;  // KV73_PORT_MAP, XDG_CONFIG_HOME or HOME
        std::string base;
    };
    static Origin DefaultOrigin();

    // Why the map cannot serve, for a person: which folder is missing or not a
    // folder, and which variable sets it; empty when it can (made when missing,
    // as Refresh does).
    std::string Problem() const;

    // Creates the map when it is missing, numbers the system's new serial devices and
    // lists the entries whose device is there, in ascending order. False when the map
    // cannot be created or read.
    bool Refresh(std::vector<PortMapEntry>& present);

    // The COM number of `device`, a terminal given by its path (a by-id link, a
    // pty): the entry that links to that very path, else one that leads to the same
    // device, else the lowest free number, linked to the path as given, as Refresh
    // numbers a new device; so the window and the terminal agree on it from then on.
    // 0 when the map cannot be made or written, or has no number free.
    int Assign(const std::string& device);

    // The device that COM `port` names; empty when the map has no entry for it. An
    // adapter's entry leads to the node its adapter has now; while no adapter (or
    // more than one) carries its identity, to the entry itself, a link that leads
    // nowhere: to every caller a device that is not there, and a number not free.
    std::string Resolve(int port) const;
    // The node at the end of what Resolve gives, every link followed (so that two
    // numbers linked to one device name it alike); empty when there is none.
    std::string DeviceNode(int port) const;

    // Every entry, in ascending order.
    std::vector<PortMapLink> Links() const;

    // The identity (usb:...) by which `device` is numbered when it is new to the
    // map: for the kernel's own name of a USB serial port (ttyUSBn, ttyACMn in the
    // dev root) whose adapter has a serial number no other port present shares.
    // Empty when it is numbered by its path: a stable name (by-id, the user's own
    // link) is kept as given, and an adapter that cannot be told from others is
    // numbered by its node, as it always was.
    std::string IdentityLink(const std::string& device) const;

    // The system's serial devices in the order they are numbered: stable names under
    // serial/by-id first, then ttyUSB*, ttyACM*, and ttyS* backed by a real UART.
    std::vector<std::string> SystemDevices() const;

    // True when `path` ends at a character device in the range of a tty driver that
    // the kernel lists (tty/drivers under the proc root), other than its own system
    // devices (/dev/tty, /dev/console, /dev/ptmx) and pty masters. The device is not
    // opened to find out: opening a tty raises DTR, which can reset what is attached.
    bool IsTerminal(const std::string& path) const;
    // A terminal of a serial driver or a pty slave: one that may be numbered
    // without being asked (a virtual console, say, is a terminal but no line).
    bool IsSerialLine(const std::string& path) const;
    // The type the kernel's tty drivers give the device `path` ends at ("serial",
    // "pty:slave", "console", "system:/dev/tty" ...); empty when no driver has it.
    // `known` false when the drivers' table cannot be read.
    std::string TtyDriverType(const std::string& path, bool& known) const;

    static constexpr int kFirstPort = kFirstComPort;
    static constexpr int kLastPort = kLastComPort;

private:
    using UsbTtyList = std::vector<std::pair<std::string, UsbPortIdentity>>;

    std::string EntryPath(int port) const;
    // Resolve and IdentityLink with the system's USB ttys as read once for a scan.
    std::string ResolveTarget(int port, const std::string& target, const UsbTtyList& ttys) const;
    std::string IdentityLinkWith(const std::string& device, const UsbTtyList& ttys) const;
    // Makes the map's folder and those missing above it, up to its base; errno set on failure.
    bool MakeMapDir() const;

    std::string m_MapDir;
    std::string m_DevRoot;
    std::string m_SysRoot;
    std::string m_ProcRoot;
};

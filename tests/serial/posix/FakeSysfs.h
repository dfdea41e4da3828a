#pragma once
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <map>
#include <string>

#include "tests/doubles/ScratchDir.h"

// Which port of an adapter a tty is, and what its driver shows of it.
struct FakeUsbPort {
    int interfaceNumber = 0;  // the interface's bInterfaceNumber ("00")
    int portNumber = 0;       // a ttyUSB's port_number
    int latencyMs = -1;       // FTDI's latency_timer; -1 leaves it out, as other drivers do
};

// USB serial adapters as sysfs shows them, under `sys` in a scratch tree:
//   devices/usb1/<at>/idVendor, idProduct, serial, manufacturer, product
//   devices/usb1/<at>/<at>:1.<i>/bInterfaceNumber
//   ttyUSB: <interface>/<name>/port_number (latency_timer), <name>/tty/<name>, its device link -> the port
//   ttyACM: <interface>/tty/<name>, its device link -> the interface
//   class/tty/<name> and dev/char/<major>:<minor> -> the tty's folder
class FakeSysfs {
public:
    FakeSysfs(const ScratchDir& tree, std::string sys = "sys") : m_Tree(tree), m_Sys(std::move(sys)) {}

    std::string Root() const { return m_Tree.PathOf(m_Sys); }

    // An adapter at USB port `at` (e.g. "1-2") with tty `name`; `device` (a character
    // device such as a pty) is the node dev/char names, when given. An empty
    // serial leaves the attribute out, as adapters without one do.
    void AddUsbTty(const std::string& name, const std::string& at, const std::string& serial,
                   const std::string& device = "", const std::string& vendor = "0403",
                   const std::string& product = "6001", const FakeUsbPort& where = FakeUsbPort())
    {
        const std::string usb = m_Sys + "/devices/usb1/" + at;
        m_Tree.Write(usb + "/idVendor", vendor + "\n");
        m_Tree.Write(usb + "/idProduct", product + "\n");
        m_Tree.Remove(usb + "/serial");
        if (!serial.empty())
            m_Tree.Write(usb + "/serial", serial + "\n");
        m_Tree.Write(usb + "/manufacturer", "FTDI\n");
        m_Tree.Write(usb + "/product", "FT232R USB UART\n");
        const bool acm = name.compare(0, 6, "ttyACM") == 0;
        const std::string usbInterface = usb + "/" + at + ":1." + std::to_string(where.interfaceNumber);
        char number[8];
        std::snprintf(number, sizeof number, "%02x\n", where.interfaceNumber);
        m_Tree.Write(usbInterface + "/bInterfaceNumber", number);
        const std::string parent = usbInterface + (acm ? "" : "/" + name);
        if (!acm) {
            m_Tree.Write(parent + "/port_number", std::to_string(where.portNumber) + "\n");
            if (where.latencyMs >= 0)
                m_Tree.Write(parent + "/latency_timer", std::to_string(where.latencyMs) + "\n");
        }
        const std::string tty = parent + "/tty/" + name;
        m_Tree.MakeDir(tty);
        if (!m_Tree.Exists(tty + "/device"))
            m_Tree.Link(tty + "/device", "../..");
        Register(name, tty, device);
    }

    // The tty unplugged: gone from class/tty and dev/char, as the kernel removes it.
    void RemoveTty(const std::string& name)
    {
        m_Tree.Remove(m_Sys + "/class/tty/" + name);
        if (const auto node = m_Numbers.find(name); node != m_Numbers.end()) {
            m_Tree.Remove(node->second);
            m_Numbers.erase(node);
        }
    }

    // A tty with no USB adapter behind it (a UART on the platform bus).
    void AddUartTty(const std::string& name, const std::string& device = "")
    {
        const std::string tty = m_Sys + "/devices/platform/serial8250/tty/" + name;
        m_Tree.MakeDir(tty);
        m_Tree.Link(tty + "/device", "../..");
        Register(name, tty, device);
    }

private:
    void Register(const std::string& name, const std::string& tty, const std::string& device)
    {
        m_Tree.Link(m_Sys + "/class/tty/" + name, m_Tree.PathOf(tty));
        struct stat st {};
        if (!device.empty() && stat(device.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
            const std::string number =
                m_Sys + "/dev/char/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
            m_Tree.Link(number, m_Tree.PathOf(tty));
            m_Numbers[name] = number;
        }
    }

    const ScratchDir& m_Tree;
    std::string m_Sys;
    std::map<std::string, std::string> m_Numbers;  // a tty's dev/char link
};

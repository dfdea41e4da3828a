#pragma once
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>

#include "tests/doubles/ScratchDir.h"

// USB serial adapters as sysfs shows them, under `sys` in a scratch tree:
//   devices/usb1/<at>/idVendor, idProduct, serial, manufacturer, product
//   ttyUSB: devices/usb1/<at>/<at>:1.0/<name>/tty/<name>, its device link -> the port <at>:1.0/<name>
//   ttyACM: devices/usb1/<at>/<at>:1.0/tty/<name>, its device link -> the interface <at>:1.0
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
                   const std::string& product = "6001")
    {
        const std::string usb = m_Sys + "/devices/usb1/" + at;
        m_Tree.Write(usb + "/idVendor", vendor + "\n");
        m_Tree.Write(usb + "/idProduct", product + "\n");
        if (!serial.empty())
            m_Tree.Write(usb + "/serial", serial + "\n");
        m_Tree.Write(usb + "/manufacturer", "FTDI\n");
        m_Tree.Write(usb + "/product", "FT232R USB UART\n");
        const bool acm = name.compare(0, 6, "ttyACM") == 0;
        const std::string parent = usb + "/" + at + ":1.0" + (acm ? "" : "/" + name);
        const std::string tty = parent + "/tty/" + name;
        m_Tree.MakeDir(tty);
        m_Tree.Link(tty + "/device", "../..");
        Register(name, tty, device);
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
        if (!device.empty() && stat(device.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
            m_Tree.Link(m_Sys + "/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                            std::to_string(minor(st.st_rdev)),
                        m_Tree.PathOf(tty));
    }

    const ScratchDir& m_Tree;
    std::string m_Sys;
};

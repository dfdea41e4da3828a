#include "serial/posix/UsbIdentity.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>

namespace {

// The first line of a sysfs attribute, without its end; empty when there is none.
std::string ReadAttribute(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line))
        return std::string();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

bool IsFile(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string RealPath(const std::string& path)
{
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return std::string();
    std::string real = resolved;
    free(resolved);
    return real;
}

}  // namespace

namespace {

// From a device's sysfs folder up to the USB device: the nearest folder with an
// idVendor, a few levels at most (port, interface, device), never above the root.
UsbFacts FactsAbove(const std::string& sysRoot, const std::string& deviceLink)
{
    UsbFacts facts;
    std::string dir = RealPath(deviceLink);
    const std::string top = RealPath(sysRoot);
    if (dir.empty() || top.empty())
        return facts;
    for (int level = 0; level < 4 && dir.size() > top.size() && dir.compare(0, top.size(), top) == 0; ++level) {
        if (IsFile(dir + "/idVendor")) {
            facts.vendorId = ReadAttribute(dir + "/idVendor");
            facts.productId = ReadAttribute(dir + "/idProduct");
            facts.serial = ReadAttribute(dir + "/serial");
            facts.manufacturer = ReadAttribute(dir + "/manufacturer");
            facts.product = ReadAttribute(dir + "/product");
            return facts;
        }
        dir.erase(dir.find_last_of('/'));
    }
    return facts;
}

}  // namespace

UsbFacts ReadUsbFacts(const std::string& sysRoot, const std::string& ttyName)
{
    if (ttyName.empty() || ttyName.find('/') != std::string::npos || ttyName[0] == '.')
        return UsbFacts();
    return FactsAbove(sysRoot, sysRoot + "/class/tty/" + ttyName + "/device");
}

UsbFacts UsbFactsOfDevice(const std::string& sysRoot, const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
        const std::string byNumber = sysRoot + "/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                                     std::to_string(minor(st.st_rdev)) + "/device";
        struct stat link {};
        if (stat(byNumber.c_str(), &link) == 0)
            return FactsAbove(sysRoot, byNumber);
    }
    const std::string real = RealPath(path);
    if (real.empty())
        return UsbFacts();
    return ReadUsbFacts(sysRoot, real.substr(real.find_last_of('/') + 1));
}

std::vector<std::string> TtysWithUsbSerial(const std::string& sysRoot, const std::string& serial)
{
    std::vector<std::string> found;
    if (serial.empty())
        return found;
    DIR* d = opendir((sysRoot + "/class/tty").c_str());
    if (d == nullptr)
        return found;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        if (ReadUsbFacts(sysRoot, name).serial == serial)
            found.push_back(name);
    }
    closedir(d);
    std::sort(found.begin(), found.end());
    return found;
}

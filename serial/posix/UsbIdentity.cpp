/*
 * Finds the sysfs folder of a tty, by name or through a device path, and climbs from its device
 * link to the USB device above, collecting attributes on the way. ReadUsbPortIdentity turns the
 * result of that climb into an identity, which UsbPortIdentityText writes as one line of text and
 * ParseUsbPortIdentity reads back. UsbTtys runs the same climb over the whole tty class folder,
 * and TtysWithUsbSerial filters its list. Nothing is cached: each call reads sysfs afresh, and
 * what is absent comes back as empty strings, or -1 for the latency timer.
 */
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
    // Fails for a missing file and for an empty one alike, so callers cannot tell the two apart.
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
    // With a null buffer realpath allocates the result itself, hence the free below once it is
    // copied.
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return std::string();
    std::string real = resolved;
    free(resolved);
    return real;
}

}  // namespace

namespace {

// What the walk from a tty's device up to its USB device finds.
struct Above {
    UsbFacts facts;
    // Once this is set, WalkUp no longer looks for a port number: a port lies below its interface.
    std::string interfaceNumber;
    std::string portNumber;
};

// From a device's sysfs folder up to the USB device: the nearest folder with an
// idVendor, a few levels at most (port, interface, device), never above the root.
// On the way: the usb-serial port's port_number and the interface's bInterfaceNumber.
Above WalkUp(const std::string& sysRoot, const std::string& deviceLink)
{
    Above above;
    std::string dir = RealPath(deviceLink);
    const std::string top = RealPath(sysRoot);
    if (dir.empty() || top.empty())
        return above;
    // The size test stops the climb before the root itself is examined. For
    // .../1-1/1-1:1.0/ttyUSB0, level 0 yields the port number, level 1 the interface number, and
    // level 2 finds idVendor and returns.
    for (int level = 0; level < 4 && dir.size() > top.size() && dir.compare(0, top.size(), top) == 0; ++level) {
        if (IsFile(dir + "/idVendor")) {
            UsbFacts& facts = above.facts;
            facts.vendorId = ReadAttribute(dir + "/idVendor");
            facts.productId = ReadAttribute(dir + "/idProduct");
            facts.serial = ReadAttribute(dir + "/serial");
            facts.manufacturer = ReadAttribute(dir + "/manufacturer");
            facts.product = ReadAttribute(dir + "/product");
            return above;
        }
        if (above.interfaceNumber.empty() && IsFile(dir + "/bInterfaceNumber"))
            above.interfaceNumber = ReadAttribute(dir + "/bInterfaceNumber");
        else if (above.interfaceNumber.empty() && above.portNumber.empty() && IsFile(dir + "/port_number"))
            above.portNumber = ReadAttribute(dir + "/port_number");
        dir.erase(dir.find_last_of('/'));
    }
    // No USB device was reached, so any interface or port number picked up on the way is dropped;
    // callers can rely on an empty vendorId meaning that the rest is empty too.
    return Above();
}

// Keeps a name joined to class/tty/ a single folder below it: "", ".", ".." and anything with a
// slash are refused.
bool SafeName(const std::string& ttyName)
{
    return !ttyName.empty() && ttyName.find('/') == std::string::npos && ttyName[0] != '.';
}

// The tty's own folder in sysfs for the device a path leads to: by its device
// number under dev/char, as udev finds it, else by the name the path ends at;
// empty when neither is there.
std::string TtyFolderOf(const std::string& sysRoot, const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
        const std::string byNumber =
            sysRoot + "/dev/char/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
        // The number counts only if its folder has a device link, since both callers go on through
        // that link; otherwise the name is tried.
        struct stat link {};
        if (stat((byNumber + "/device").c_str(), &link) == 0)
            return byNumber;
    }
    const std::string real = RealPath(path);
    if (real.empty())
        return std::string();
    const std::string name = real.substr(real.find_last_of('/') + 1);
    return SafeName(name) ? sysRoot + "/class/tty/" + name : std::string();
}

bool IsHex(const std::string& text, size_t minSize, size_t maxSize)
{
    if (text.size() < minSize || text.size() > maxSize)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

bool IsDecimal(const std::string& text)
{
    // Digits only, so no sign or blank gets through, and three at most, which keeps the atoi in
    // LatencyTimerOfDevice far from overflow.
    return !text.empty() && text.size() <= 3 && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

UsbFacts ReadUsbFacts(const std::string& sysRoot, const std::string& ttyName)
{
    if (!SafeName(ttyName))
        return UsbFacts();
    return WalkUp(sysRoot, sysRoot + "/class/tty/" + ttyName + "/device").facts;
}

UsbFacts UsbFactsOfDevice(const std::string& sysRoot, const std::string& path)
{
    const std::string tty = TtyFolderOf(sysRoot, path);
    return tty.empty() ? UsbFacts() : WalkUp(sysRoot, tty + "/device").facts;
}

int LatencyTimerOfDevice(const std::string& sysRoot, const std::string& path)
{
    const std::string tty = TtyFolderOf(sysRoot, path);
    if (tty.empty())
        return -1;
    // A missing attribute reads as empty, which IsDecimal refuses, so it gives -1 while a real "0"
    // gives 0.
    const std::string text = ReadAttribute(tty + "/device/latency_timer");
    if (!IsDecimal(text))
        return -1;
    const int ms = std::atoi(text.c_str());
    return ms <= 255 ? ms : -1;  // the driver keeps it in a byte
}

bool UsbPortIdentity::Usable() const
{
    // The ids and numbers go into the text unescaped; these checks keep colons and other
    // separators out of them. The serial may hold any bytes, as it is escaped.
    return IsHex(vendorId, 4, 4) && IsHex(productId, 4, 4) && !serial.empty() && IsHex(interfaceNumber, 1, 2) &&
           (portNumber.empty() || IsDecimal(portNumber));
}

// Compares exact text, so "2e8a" and "2E8A" are different ids here.
bool operator==(const UsbPortIdentity& a, const UsbPortIdentity& b)
{
    return a.vendorId == b.vendorId && a.productId == b.productId && a.serial == b.serial &&
           a.interfaceNumber == b.interfaceNumber && a.portNumber == b.portNumber;
}

namespace {

constexpr char kIdentityPrefix[] = "usb:";
constexpr char kHexDigits[] = "0123456789ABCDEF";

std::string EscapeSerial(const std::string& serial)
{
    std::string text;
    for (char c : serial) {
        // Unsigned, because a plain char may be negative from 0x80 up and would index kHexDigits
        // out of range; 0xE9 gives 14 and 9, written "%E9".
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || c == '%' || c == '/' || c == ':') {
            text += '%';
            text += kHexDigits[byte >> 4];
            text += kHexDigits[byte & 0x0F];
        } else {
            text += c;
        }
    }
    return text;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool UnescapeSerial(const std::string& text, std::string& serial)
{
    serial.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            serial += text[i];
            continue;
        }
        // Both digits must be there: in "A%4" the sign is at 1, and 1 + 2 reaches the size 3, so
        // it fails.
        if (i + 2 >= text.size())
            return false;
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return false;
        serial += char(high * 16 + low);
        i += 2;
    }
    return !serial.empty();
}

}  // namespace

// Writes the fields unchecked; only an identity that is Usable() is sure to parse back.
std::string UsbPortIdentityText(const UsbPortIdentity& identity)
{
    std::string text = kIdentityPrefix + identity.vendorId + ":" + identity.productId + ":" +
                       EscapeSerial(identity.serial) + ":if" + identity.interfaceNumber;
    if (!identity.portNumber.empty())
        text += "-port" + identity.portNumber;
    return text;
}

bool ParseUsbPortIdentity(const std::string& text, UsbPortIdentity& identity)
{
    // Cleared first, so a false return leaves it empty and not with old values.
    identity = UsbPortIdentity();
    const size_t prefix = sizeof kIdentityPrefix - 1;
    if (text.compare(0, prefix, kIdentityPrefix) != 0)
        return false;
    std::vector<std::string> fields;
    // Empty fields are kept, so a doubled or trailing colon raises the count and fails the test
    // for four.
    for (size_t at = prefix;;) {
        const size_t colon = text.find(':', at);
        fields.push_back(text.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
        if (colon == std::string::npos)
            break;
        at = colon + 1;
    }
    if (fields.size() != 4 || fields[3].compare(0, 2, "if") != 0)
        return false;
    UsbPortIdentity parsed;
    parsed.vendorId = fields[0];
    parsed.productId = fields[1];
    if (!UnescapeSerial(fields[2], parsed.serial))
        return false;
    const std::string where = fields[3].substr(2);
    const size_t dash = where.find("-port");
    // For "00-port0" dash is 2, giving "00" and, five characters on, "0"; without "-port" dash is
    // npos and the whole text is taken.
    parsed.interfaceNumber = where.substr(0, dash);
    if (dash != std::string::npos) {
        parsed.portNumber = where.substr(dash + 5);
        if (parsed.portNumber.empty())
            return false;
    }
    // Writing it again catches needless or lower-case escapes: "%41" decodes to "A" but would be
    // written "A".
    if (!parsed.Usable() || UsbPortIdentityText(parsed) != text)
        return false;  // one text for each identity: what is not written so is not one
    identity = parsed;
    return true;
}

UsbPortIdentity ReadUsbPortIdentity(const std::string& sysRoot, const std::string& ttyName)
{
    UsbPortIdentity identity;
    if (!SafeName(ttyName))
        return identity;
    const Above above = WalkUp(sysRoot, sysRoot + "/class/tty/" + ttyName + "/device");
    identity.vendorId = above.facts.vendorId;
    identity.productId = above.facts.productId;
    identity.serial = above.facts.serial;
    identity.interfaceNumber = above.interfaceNumber;
    identity.portNumber = above.portNumber;
    return identity;
}

std::vector<std::pair<std::string, UsbPortIdentity>> UsbTtys(const std::string& sysRoot)
{
    std::vector<std::pair<std::string, UsbPortIdentity>> found;
    DIR* d = opendir((sysRoot + "/class/tty").c_str());
    if (d == nullptr)
        return found;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        UsbPortIdentity identity = ReadUsbPortIdentity(sysRoot, name);
        if (!identity.vendorId.empty())
            found.emplace_back(name, std::move(identity));
    }
    closedir(d);
    // readdir promises no order. Names compare as text, so ttyUSB10 comes before ttyUSB2.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return found;
}

std::vector<std::string> TtysWithUsbSerial(const std::string& sysRoot, const std::string& serial)
{
    std::vector<std::string> found;
    // An empty serial would match every adapter that has none.
    if (serial.empty())
        return found;
    for (const auto& [tty, identity] : UsbTtys(sysRoot))
        if (identity.serial == serial)
            found.push_back(tty);
    return found;
}

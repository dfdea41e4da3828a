#include "ui/terminal/win32/Win32TerminalSystem.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "app/Product.h"
#include "serial/ComPorts.h"
#include "serial/LineWait.h"
#include "serial/SystemPeerNotices.h"
#include "serial/win32/SystemPortSource.h"
#include "serial/win32/SystemSerialDriver.h"
#include "ui/terminal/RunTimer.h"

namespace {

constexpr DWORD kNameChars = 501;  // as the port source reads the map
constexpr DWORD kDataBytes = 51;

// One run's own devices and timer around the shared clock, files and settings.
class Win32RunEnvironment final : public IRunEnvironment {
public:
    Win32RunEnvironment(IClock& clock, ISettingsStore& settings, IFileSystem& files)
        : m_Timer(clock), m_Services{clock, settings, files, m_Serial, m_Ports, m_Peers, m_LineIdle, m_Timer}
    {
    }
    RunServices& Services() override { return m_Services; }

private:
    SystemSerialDriver m_Serial;
    SystemPortSource m_Ports;
    SystemPeerNotices m_Peers;
    BlockingLineIdle m_LineIdle;
    BlockingRunTimer m_Timer;
    RunServices m_Services;
};

// The COM number "COM1".."COM100" names (any case); 0 for anything else.
int ComNumber(const std::string& data)
{
    if (data.size() < 4 || data.size() > 6)
        return 0;
    for (size_t i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(data[i])) != "COM"[i])
            return 0;
    int number = 0;
    for (size_t i = 3; i < data.size(); ++i) {
        if (data[i] < '0' || data[i] > '9')
            return 0;
        number = number * 10 + (data[i] - '0');
    }
    return data[3] != '0' && number >= kFirstComPort && number <= kLastComPort ? number : 0;
}

// COM number -> the map's value name, from the serial device map.
std::map<int, std::string> SerialDeviceMap()
{
    std::map<int, std::string> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Hardware\\DeviceMap\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return ports;
    for (DWORD index = 0;; ++index) {
        char name[kNameChars];
        BYTE value[kDataBytes];
        DWORD nameChars = kNameChars;
        DWORD dataBytes = kDataBytes;
        DWORD type = 0;
        if (RegEnumValueA(key, index, name, &nameChars, nullptr, &type, value, &dataBytes) != ERROR_SUCCESS)
            break;
        const char* text = reinterpret_cast<const char*>(value);
        const int number = ComNumber(std::string(text, strnlen(text, dataBytes)));
        if (number != 0)
            ports.emplace(number, std::string(name, nameChars));
    }
    RegCloseKey(key);
    return ports;
}

// Whether `title` names `com` ("COM5", not the start of "COM50"), in any case.
bool MentionsPort(const std::string& title, const std::string& com)
{
    std::string upper = title;
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    for (size_t at = upper.find(com); at != std::string::npos; at = upper.find(com, at + 1)) {
        const size_t end = at + com.size();
        if (end == upper.size() || !std::isdigit(static_cast<unsigned char>(upper[end])))
            return true;
    }
    return false;
}

}  // namespace

Win32TerminalSystem::Win32TerminalSystem(IClock& clock)
    : m_Clock(clock), m_Registry(product::kCompany, kWindowApplicationName), m_Settings(m_Registry)
{
}

std::unique_ptr<IRunEnvironment> Win32TerminalSystem::MakeRunEnvironment()
{
    return std::make_unique<Win32RunEnvironment>(m_Clock, m_Settings, m_Files);
}

std::vector<PortListing> Win32TerminalSystem::ListPorts()
{
    std::vector<PortListing> listed;
    const std::map<int, std::string> ports = SerialDeviceMap();
    if (ports.empty())
        return listed;
    std::vector<std::string> peerTitles;
    SystemPeerNotices peers;
    for (const PeerWindow& window : peers.ListWindows())
        if (window.visible && IsPeerTitle(window.title))
            peerTitles.push_back(window.title);
    for (const auto& [number, name] : ports) {
        PortListing port;
        port.port = number;
        port.device = name;
        for (const std::string& title : peerTitles)
            if (MentionsPort(title, ComPortName(number)))
                port.heldBy = "the serial test program";
        listed.push_back(port);
    }
    return listed;
}

int Win32TerminalSystem::RememberedPort()
{
    const int port = m_Settings.ReadInt(product::kSettingsSection, product::kComPortEntry, kNoPort);
    return port >= kFirstComPort && port <= kLastComPort ? port : kNoPort;
}

int Win32TerminalSystem::PortOfDevice(const std::string& path, std::string& error)
{
    error = path + ": Windows names serial ports COM1 to COM100; give the port as COM7 or 7.";
    return 0;
}

std::string Win32TerminalSystem::MakePrivateFolder(std::string& error)
{
    char temp[MAX_PATH];
    const DWORD length = GetTempPathA(MAX_PATH, temp);
    if (length == 0 || length >= MAX_PATH) {
        error = "The temporary folder is not known (GetTempPath failed).";
        return std::string();
    }
    // The long form, as the window shows its temporary folder in messages.
    char longForm[MAX_PATH];
    const DWORD longLength = GetLongPathNameA(temp, longForm, MAX_PATH);
    std::string base = longLength != 0 && longLength < MAX_PATH ? std::string(longForm, longLength)
                                                                : std::string(temp, length);
    if (base.back() != '\\')
        base += '\\';
    const std::string prefix = base + "KV73Flash-" + std::to_string(GetCurrentProcessId()) + "-";
    // A name left by an earlier process of the same id is skipped, not reused.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string folder = prefix + std::to_string(++m_FolderCount);
        if (CreateDirectoryA(folder.c_str(), nullptr))
            return folder + "\\";
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            error = "Unable to create the folder " + folder + " (error " + std::to_string(GetLastError()) + ").";
            return std::string();
        }
    }
    error = "Unable to create a folder under " + base + ".";
    return std::string();
}

void Win32TerminalSystem::RemoveFolder(const std::string& folder)
{
    if (folder.empty())
        return;
    std::string dir = folder;
    if (dir.back() != '\\')
        dir += '\\';
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((dir + "*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileA((dir + found.cFileName).c_str());
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    dir.pop_back();
    RemoveDirectoryA(dir.c_str());
}

std::string Win32TerminalSystem::DeviceOfPort(int port)
{
    // Windows gives each device a COM number of its own: the port is the device.
    return ComPortName(port);
}

std::string Win32TerminalSystem::DeviceIdentity(int port)
{
    const std::map<int, std::string> ports = SerialDeviceMap();
    const auto listed = ports.find(port);
    if (listed == ports.end())
        return std::string();
    // The device object behind the name; a Base plugged in again usually gets a new one.
    char target[1024];
    const DWORD length = QueryDosDeviceA(ComPortName(port).c_str(), target, sizeof target);
    const std::string object = length != 0 ? std::string(target, strnlen(target, length)) : std::string();
    return listed->second + "=" + object;
}

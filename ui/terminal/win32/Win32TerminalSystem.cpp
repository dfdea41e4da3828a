/*
 * Gives the terminal program its Windows services: devices and a timer for each run, port listing
 * and identity, and numbered temporary folders that are made and later cleared. A run environment
 * is built around the clock, guarded settings and file system held here, so this object should
 * outlive it. PortOfDevice and MakePrivateFolder report failure as 0 or an empty string, together
 * with a message.
 */
#include "ui/terminal/win32/Win32TerminalSystem.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "common/Product.h"
#include "serial/ComPorts.h"
#include "serial/LineWait.h"
#include "serial/SystemPeerNotices.h"
#include "serial/win32/SystemPortSource.h"
#include "serial/win32/SystemSerialDriver.h"
#include "ui/terminal/RunTimer.h"

namespace {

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
    // Stays last: members are initialised in declaration order, and this one's initialiser uses
    // the devices and the timer above.
    RunServices m_Services;
};

}  // namespace

Win32TerminalSystem::Win32TerminalSystem(IClock& clock, ISettingsStore& settings, std::string tempBase)
    : m_Clock(clock), m_Settings(settings), m_TempBase(std::move(tempBase))
{
    // An empty base stays empty, as back() needs at least one character. "C:\Temp" becomes
    // "C:\Temp\", because folder names are joined straight onto it.
    if (!m_TempBase.empty() && m_TempBase.back() != '\\')
        m_TempBase += '\\';
}

std::unique_ptr<IRunEnvironment> Win32TerminalSystem::MakeRunEnvironment()
{
    return std::make_unique<Win32RunEnvironment>(m_Clock, m_Settings, m_Files);
}

std::vector<PortListing> Win32TerminalSystem::ListPorts()
{
    std::vector<PortListing> ports = ListSystemPorts();
    NameHolders(ports, SystemPeerNotices().ListWindows());
    return ports;
}

int Win32TerminalSystem::RememberedPort()
{
    return RememberedPortFrom(m_Settings.ReadInt(product::kSettingsSection, product::kComPortEntry, kNoPort));
}

int Win32TerminalSystem::PortOfDevice(const std::string& path, std::string& error)
{
    error = path + ": Windows names serial ports COM1 to COM100; give the port as COM7 or 7.";
    return 0;
}

std::string Win32TerminalSystem::MakePrivateFolder(std::string& error)
{
    const std::string& base = m_TempBase;
    const std::string prefix = base + "KV73Flash-" + std::to_string(GetCurrentProcessId()) + "-";
    // A name left by an earlier process of the same id is skipped, not reused.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // The atomic counter gives concurrent callers different numbers. A taken name uses its
        // number up: after 1 the next attempt tries 2.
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
            // This test also leaves out "." and "..". Subfolders are not entered, and one left
            // inside makes RemoveDirectoryA below fail.
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileA((dir + found.cFileName).c_str());
        } while (FindNextFileA(search, &found));
        // An open search handle can keep the folder from going away, so it is closed before the
        // removal.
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
    const std::vector<PortListing> ports = ListSystemPorts();
    const auto listed =
        std::find_if(ports.begin(), ports.end(), [port](const PortListing& p) { return p.port == port; });
    if (listed == ports.end())
        return std::string();
    // The device object behind the name; a Base plugged in again usually gets a new one.
    char target[1024];
    // The buffer receives null-terminated strings with one more null after the last, the current
    // mapping first; strnlen keeps just that one. "\Device\VCP0" alone gives length 14, of which
    // 12 characters are kept. A failed query leaves the part after "=" empty.
    const DWORD length = QueryDosDeviceA(ComPortName(port).c_str(), target, sizeof target);
    const std::string object = length != 0 ? std::string(target, strnlen(target, length)) : std::string();
    return listed->device + "=" + object;
}

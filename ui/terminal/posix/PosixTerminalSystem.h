#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/SettingsStore.h"
#include "serial/Clock.h"
#include "ui/terminal/Guarded.h"
#include "ui/terminal/TerminalSystem.h"

// The terminal program's system on Linux: the port map's ports and devices, the
// user's private folders, the settings the window keeps.
class PosixTerminalSystem final : public ITerminalSystem {
public:
    // `portMapDir`: the port map's folder (worked out once, at start-up); `tempBase`:
    // the private folder under which each run makes its own, with its final slash.
    // `devRoot`, `sysRoot` and `procRoot` stand for /dev, /sys (the USB adapters
    // behind the ports) and /proc (who holds a port); tests hand in a fake tree.
    PosixTerminalSystem(IClock& clock, ISettingsStore& settings, std::string portMapDir, std::string tempBase,
                        std::string devRoot = "/dev", std::string sysRoot = "/sys", std::string procRoot = "/proc");
    ~PosixTerminalSystem() override;
    PosixTerminalSystem(const PosixTerminalSystem&) = delete;
    PosixTerminalSystem& operator=(const PosixTerminalSystem&) = delete;

    std::unique_ptr<IRunEnvironment> MakeRunEnvironment() override;
    std::vector<PortListing> ListPorts() override;
    int RememberedPort() override;
    int PortOfDevice(const std::string& path, std::string& error) override;
    PortLookup FindPort(const std::string& device, const std::string& usbSerial) override;
    std::string HoldersOf(const std::string& device) override;
    std::vector<CheckupFinding> Checkup() override;
    std::string MakePrivateFolder(std::string& error) override;
    void RemoveFolder(const std::string& folder) override;
    std::string DeviceIdentity(int port) override;
    std::string DeviceOfPort(int port) override;
    std::string PortsProblem() override;

private:
    IClock& m_Clock;
    GuardedSettings m_Settings;
    std::string m_PortMapDir;
    std::string m_TempBase;
    std::string m_DevRoot;
    std::string m_SysRoot;
    std::string m_ProcRoot;
    std::mutex m_ScanTurn;  // one port map scan at a time
    // Each live run's folder, open and locked (flock) for as long as the run has it:
    // a later program that finds a folder unlocked knows its owner is gone.
    std::mutex m_FoldersTurn;
    std::map<std::string, int> m_LockedFolders;
};

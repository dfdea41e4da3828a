#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "firmware/SystemFileSystem.h"
#include "ui/terminal/Guarded.h"
#include "ui/terminal/TerminalSystem.h"

// The terminal program's system on Windows: the ports of the registry's serial
// device map, the window's own profile (so both programs remember the same port),
// and page image folders under the user's temporary folder.
class Win32TerminalSystem final : public ITerminalSystem {
public:
    // `settings`: the window's profile; `tempBase`: the temporary folder, with its
    // final backslash, under which each run makes its own.
    Win32TerminalSystem(IClock& clock, ISettingsStore& settings, std::string tempBase);

    std::unique_ptr<IRunEnvironment> MakeRunEnvironment() override;
    std::vector<PortListing> ListPorts() override;
    int RememberedPort() override;
    int PortOfDevice(const std::string& path, std::string& error) override;
    std::string MakePrivateFolder(std::string& error) override;
    void RemoveFolder(const std::string& folder) override;
    std::string DeviceIdentity(int port) override;
    std::string DeviceOfPort(int port) override;

private:
    IClock& m_Clock;
    SystemFileSystem m_Files;
    GuardedSettings m_Settings;  // the runs are threads
    std::string m_TempBase;
    std::atomic<unsigned> m_FolderCount{0};
};

// The window's application name: its profile's key, which the terminal program shares.
constexpr const char* kWindowApplicationName = "KV73Update";

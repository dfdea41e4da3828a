#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "firmware/SystemFileSystem.h"
#include "tests/doubles/FakeDialogHost.h"
#include "tests/doubles/FaultyFileSystem.h"
#include "tests/doubles/MemorySettings.h"
#include "tests/doubles/VirtualClock.h"
#include "ui/CVELT_UpdateDlg.h"

// Sets a file's last write time from a local time; one implementation per platform.
bool SetLocalModificationTime(const std::string& path, const LocalTime& local);

namespace firmware_test {

// The firmware files are never sent anywhere here: the serial side stays shut.
struct NoSerialDriver : ISerialDriver {
    std::unique_ptr<ISerialDevice> Open(int) override { return nullptr; }
};
struct NoPorts : IPortSource {
    bool Open() override { return false; }
    bool EnumValue(uint32_t, std::string&) override { return false; }
    void Close() override {}
};
struct NoPeers : IPeerNotices {
    std::vector<PeerWindow> ListWindows() override { return {}; }
    void Post(uint64_t, unsigned, long) override {}
};

// A fresh directory in the system's temporary directory, removed afterwards.
class TempDir {
public:
    TempDir()
    {
        std::random_device random;
        const auto base = std::filesystem::temp_directory_path();
        for (;;) {
            m_Path = base / ("kv73-test-" + std::to_string(random()));
            if (std::filesystem::create_directory(m_Path))
                break;
        }
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_Path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The directory with the platform's separator at its end, as the dialog keeps it.
    std::string Dir() const { return m_Path.string() + char(std::filesystem::path::preferred_separator); }
    std::string PathOf(const std::string& name) const { return Dir() + name; }

    void Write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream out(PathOf(name), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    std::string Read(const std::string& name) const
    {
        std::ifstream in(PathOf(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(PathOf(name)); }

private:
    std::filesystem::path m_Path;
};

// An update dialog over the real file system (through a fault injector that
// injects nothing unless told), with a program and a temporary directory.
class DialogTest : public ::testing::Test {
protected:
    DialogTest()
    {
        dlg.m_ProgramDir = program.Dir();
        dlg.m_TempDir = temp.Dir();
        dlg.m_PageSize = 256;
    }

    FakeDialogHost host;
    VirtualClock clock;
    MemorySettings settings;
    SystemFileSystem system;
    FaultyFileSystem files{system};
    NoSerialDriver serial;
    NoPorts ports;
    NoPeers peers;
    TempDir program;
    TempDir temp;
    CVELT_UpdateDlg dlg{UpdateDlgServices{host, clock, settings, files, serial, ports, peers}, 255};
};

}  // namespace firmware_test

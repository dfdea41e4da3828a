#pragma once
// An update dialog wired to the simulated Base on virtual time, for the
// behaviour tests of the wake-up and the transfer.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "serial/PeerNotices.h"
#include "serial/PortSource.h"
#include "tests/doubles/FakeDialogHost.h"
#include "tests/doubles/MemorySettings.h"
#include "tests/doubles/VirtualClock.h"
#include "tools/basesim/SimulatedLine.h"
#include "ui/CVELT_UpdateDlg.h"

// Files held in memory; the page image's bytes can be cut short to simulate a failing read.
class MemoryFiles : public IFileSystem {
public:
    struct Entry {
        std::vector<uint8_t> bytes;
        bool locked = false;          // held by another program: opens fail
        int64_t readableBytes = -1;   // reads stop here (-1: the whole file)
    };
    std::map<std::string, Entry> files;
    int openCount = 0;  // files open right now
    int reads = 0;

    std::unique_ptr<IFile> Open(const std::string& path, FileOpen mode) override;
    bool Exists(const std::string& path) override { return files.count(path) != 0; }
    bool Remove(const std::string& path) override { return files.erase(path) != 0; }
};

class MemoryFile : public IFile {
public:
    MemoryFile(MemoryFiles& fs, MemoryFiles::Entry& entry) : m_fs(fs), m_entry(entry) { ++m_fs.openCount; }
    ~MemoryFile() override { --m_fs.openCount; }
    int64_t GetLength() override { return int64_t(m_entry.bytes.size()); }
    bool Seek(int64_t offset) override
    {
        m_pos = offset;
        return offset >= 0;
    }
    int32_t Read(void* buffer, uint32_t count) override
    {
        ++m_fs.reads;
        int64_t end = int64_t(m_entry.bytes.size());
        if (m_entry.readableBytes >= 0 && m_entry.readableBytes < end)
            end = m_entry.readableBytes;
        if (m_pos >= end)
            return 0;
        const int64_t n = std::min<int64_t>(count, end - m_pos);
        std::copy(m_entry.bytes.begin() + m_pos, m_entry.bytes.begin() + m_pos + n, static_cast<uint8_t*>(buffer));
        m_pos += n;
        return int32_t(n);
    }
    bool Write(const void* buffer, uint32_t count) override
    {
        const auto* p = static_cast<const uint8_t*>(buffer);
        if (m_entry.bytes.size() < size_t(m_pos) + count)
            m_entry.bytes.resize(size_t(m_pos) + count);
        std::copy(p, p + count, m_entry.bytes.begin() + m_pos);
        m_pos += count;
        return true;
    }
    bool GetModificationTime(LocalTime& local) override
    {
        local = LocalTime{2019, 11, 25, 9, 5, 7};
        return true;
    }

private:
    MemoryFiles& m_fs;
    MemoryFiles::Entry& m_entry;
    int64_t m_pos = 0;
};

inline std::unique_ptr<IFile> MemoryFiles::Open(const std::string& path, FileOpen mode)
{
    if (mode == FileOpen::CreateReadWriteExclusive) {
        files[path].bytes.clear();
    }
    const auto it = files.find(path);
    if (it == files.end() || it->second.locked)
        return nullptr;
    return std::make_unique<MemoryFile>(*this, it->second);
}

class NoPorts : public IPortSource {
public:
    bool Open() override { return false; }
    bool EnumValue(uint32_t, std::string&) override { return false; }
    void Close() override {}
};

class NoPeers : public IPeerNotices {
public:
    std::vector<PeerWindow> ListWindows() override { return {}; }
    void Post(uint64_t, unsigned, long) override {}
};

// The dialog with the Base on COM7, its port open at 9600 baud, 8N1.
struct BootFixture {
    explicit BootFixture(basesim::BaseConfig config = {})
        : model(config),
          line(clock, model, 7),
          services{host, clock, settings, files, line, ports, peers},
          dlg(services, 255)
    {
        dlg.m_PageSize = 256;
        dlg.m_ProgramDir = "C:\\Program\\";
        dlg.m_TempDir = "C:\\Temp\\";
        dlg.m_Serial.Open(7, 9600, 'N', 8, 1);
    }

    // Bytes the host put on the line, each with the speed it went out at.
    std::vector<basesim::BaseLink::WireByte> HostBytes() const
    {
        return const_cast<basesim::SimulatedLine&>(line).Link().Sent(basesim::BaseLink::Dir::HostToBase);
    }
    std::vector<uint8_t> HostValues() const
    {
        std::vector<uint8_t> out;
        for (const auto& w : HostBytes())
            out.push_back(w.value);
        return out;
    }

    VirtualClock clock{100000};
    basesim::BaseModel model;
    basesim::SimulatedLine line;
    FakeDialogHost host;
    MemorySettings settings;
    MemoryFiles files;
    NoPorts ports;
    NoPeers peers;
    UpdateDlgServices services;
    CVELT_UpdateDlg dlg;
};

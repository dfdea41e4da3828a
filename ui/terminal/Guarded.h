#pragma once
#include <mutex>
#include <string>

#include "common/SettingsStore.h"
#include "firmware/FileSystem.h"
#include "serial/PortSource.h"

// The settings store shared by the runs of several ports, one call at a time.
class GuardedSettings final : public ISettingsStore {
public:
    explicit GuardedSettings(ISettingsStore& inner) : m_Inner(inner) {}
    int ReadInt(const std::string& section, const std::string& entry, int defaultValue) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Inner.ReadInt(section, entry, defaultValue);
    }
    bool WriteInt(const std::string& section, const std::string& entry, int value) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Inner.WriteInt(section, entry, value);
    }

private:
    ISettingsStore& m_Inner;
    std::mutex m_Mutex;
};

// A run's own port source whose scans take turns with the other runs': a scan may
// number new devices in a store that all of them share.
class TurnTakingPortSource final : public IPortSource {
public:
    TurnTakingPortSource(IPortSource& inner, std::mutex& turn) : m_Inner(inner), m_Turn(turn) {}
    bool Open() override
    {
        m_Lock = std::unique_lock<std::mutex>(m_Turn);
        const bool opened = m_Inner.Open();
        if (!opened)
            m_Lock.unlock();
        return opened;
    }
    bool EnumValue(uint32_t index, std::string& data) override { return m_Inner.EnumValue(index, data); }
    void Close() override
    {
        m_Inner.Close();
        if (m_Lock.owns_lock())
            m_Lock.unlock();
    }

private:
    IPortSource& m_Inner;
    std::mutex& m_Turn;
    std::unique_lock<std::mutex> m_Lock;
};

// The firmware package seen by the runs of several ports, read by one run at a
// time. Readers share the files (another program's reads succeed beside ours), so
// the turn only keeps this program's runs from reading the package all at once. A
// file opened to be read keeps the turn until it is closed; the page image
// (created in the run's own folder) needs no turn. The dialog closes each of the
// package's files before it opens the next, so a run never asks for a turn it
// holds and a plain mutex is enough.
class TurnTakingFileSystem final : public IFileSystem {
public:
    TurnTakingFileSystem(IFileSystem& inner, std::mutex& turn) : m_Inner(inner), m_Turn(turn) {}

    std::unique_ptr<IFile> Open(const std::string& path, FileOpen mode) override
    {
        if (mode != FileOpen::ReadShared)
            return m_Inner.Open(path, mode);
        std::unique_lock<std::mutex> lock(m_Turn);
        std::unique_ptr<IFile> file = m_Inner.Open(path, mode);
        if (!file)
            return nullptr;
        return std::make_unique<TurnFile>(std::move(file), std::move(lock));
    }
    bool Exists(const std::string& path) override { return m_Inner.Exists(path); }
    bool Remove(const std::string& path) override { return m_Inner.Remove(path); }

private:
    class TurnFile final : public IFile {
    public:
        TurnFile(std::unique_ptr<IFile> file, std::unique_lock<std::mutex> lock)
            : m_File(std::move(file)), m_Lock(std::move(lock))
        {
        }
        ~TurnFile() override { m_File.reset(); }  // closed before the turn passes on
        int64_t GetLength() override { return m_File->GetLength(); }
        bool Seek(int64_t offset) override { return m_File->Seek(offset); }
        int32_t Read(void* buffer, uint32_t count) override { return m_File->Read(buffer, count); }
        bool Write(const void* buffer, uint32_t count) override { return m_File->Write(buffer, count); }
        bool GetModificationTime(LocalTime& local) override { return m_File->GetModificationTime(local); }
        bool Remove() override { return m_File->Remove(); }

    private:
        std::unique_ptr<IFile> m_File;
        std::unique_lock<std::mutex> m_Lock;
    };

    IFileSystem& m_Inner;
    std::mutex& m_Turn;
};

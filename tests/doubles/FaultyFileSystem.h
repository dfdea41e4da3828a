#pragma once
#include <memory>
#include <string>
#include <vector>

#include "firmware/FileSystem.h"

// Wraps a real file system and injects faults: the Nth read or write (counted
// over every file opened through it) fails, the length can be misreported and
// the modification time can be made unavailable.
class FaultyFileSystem : public IFileSystem {
public:
    explicit FaultyFileSystem(IFileSystem& inner) : m_Inner(inner) {}

    int failReadAt = 0;   // 1-based; 0: never
    int failWriteAt = 0;  // 1-based; 0: never
    int64_t lengthDelta = 0;
    bool timeUnavailable = false;
    int reads = 0;
    int writes = 0;
    int openFiles = 0;  // files opened through this and not yet closed
    std::vector<std::string> opened;  // every path asked for, in order

    std::unique_ptr<IFile> Open(const std::string& path, FileOpen mode) override
    {
        opened.push_back(path);
        std::unique_ptr<IFile> file = m_Inner.Open(path, mode);
        if (!file)
            return nullptr;
        return std::make_unique<File>(*this, std::move(file));
    }
    bool Exists(const std::string& path) override { return m_Inner.Exists(path); }
    bool Remove(const std::string& path) override { return m_Inner.Remove(path); }

private:
    class File : public IFile {
    public:
        File(FaultyFileSystem& owner, std::unique_ptr<IFile> inner) : m_Owner(owner), m_Inner(std::move(inner))
        {
            ++m_Owner.openFiles;
        }
        ~File() override { --m_Owner.openFiles; }
        int64_t GetLength() override
        {
            const int64_t length = m_Inner->GetLength();
            return length < 0 ? length : length + m_Owner.lengthDelta;
        }
        bool Seek(int64_t offset) override { return m_Inner->Seek(offset); }
        int32_t Read(void* buffer, uint32_t count) override
        {
            if (++m_Owner.reads == m_Owner.failReadAt)
                return -1;
            return m_Inner->Read(buffer, count);
        }
        bool Write(const void* buffer, uint32_t count) override
        {
            if (++m_Owner.writes == m_Owner.failWriteAt)
                return false;
            return m_Inner->Write(buffer, count);
        }
        bool GetModificationTime(LocalTime& local) override
        {
            return !m_Owner.timeUnavailable && m_Inner->GetModificationTime(local);
        }
        bool Remove() override { return m_Inner->Remove(); }

    private:
        FaultyFileSystem& m_Owner;
        std::unique_ptr<IFile> m_Inner;
    };

    IFileSystem& m_Inner;
};

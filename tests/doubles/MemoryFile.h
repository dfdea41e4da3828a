#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "firmware/FileSystem.h"

// A read-only file over bytes in memory. With `maxRead` set it hands out at
// most that many bytes per read, so that readers meet every piece boundary.
class MemoryFile : public IFile {
public:
    explicit MemoryFile(std::string bytes, uint32_t maxRead = 0) : m_Bytes(std::move(bytes)), m_MaxRead(maxRead) {}

    int64_t GetLength() override { return int64_t(m_Bytes.size()); }
    bool Seek(int64_t offset) override
    {
        if (offset < 0 || uint64_t(offset) > m_Bytes.size())
            return false;
        m_Pos = size_t(offset);
        return true;
    }
    int32_t Read(void* buffer, uint32_t count) override
    {
        if (m_MaxRead != 0)
            count = std::min(count, m_MaxRead);
        const size_t n = std::min(size_t(count), m_Bytes.size() - m_Pos);
        std::memcpy(buffer, m_Bytes.data() + m_Pos, n);
        m_Pos += n;
        return int32_t(n);
    }
    bool Write(const void*, uint32_t) override { return false; }
    bool GetModificationTime(LocalTime&) override { return false; }
    bool Remove() override { return false; }  // read-only

private:
    std::string m_Bytes;
    uint32_t m_MaxRead;
    size_t m_Pos = 0;
};

// A file system with no files in it: nothing opens, exists or can be removed.
class EmptyFileSystem : public IFileSystem {
public:
    std::unique_ptr<IFile> Open(const std::string&, FileOpen) override { return nullptr; }
    bool Exists(const std::string&) override { return false; }
    bool Remove(const std::string&) override { return false; }
};

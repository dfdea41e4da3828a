#pragma once
#include <cstdint>
#include <memory>
#include <string>

// Broken-down local time of a file's last write.
struct LocalTime {
    int year = 0;
    int month = 0;   // 1..12
    int day = 0;     // 1..31
    int hour = 0;    // 0..23
    int minute = 0;
    int second = 0;
};

class IFile {
public:
    virtual ~IFile() = default;  // closes the file
    virtual int64_t GetLength() = 0;                         // -1 on error
    virtual bool Seek(int64_t offset) = 0;                   // from the start
    virtual int32_t Read(void* buffer, uint32_t count) = 0;  // bytes read, 0 at the end, -1 on error
    virtual bool Write(const void* buffer, uint32_t count) = 0;  // true only when all were written
    // Last write time converted to local time; false when it cannot be had.
    virtual bool GetModificationTime(LocalTime& local) = 0;
    // Removes this open file from its folder, and never another file that has
    // taken its name since it was opened. It is gone once closed.
    virtual bool Remove() = 0;
};

enum class FileOpen {
    ReadShared,                  // read only, shared with other readers, never with a writer
    CreateReadWriteExclusive,    // create or empty, read and write, not shared
    ReadWriteExistingExclusive,  // read and write, must exist, not shared
};

class IFileSystem {
public:
    virtual ~IFileSystem() = default;
    virtual std::unique_ptr<IFile> Open(const std::string& path, FileOpen mode) = 0;  // nullptr on failure
    virtual bool Exists(const std::string& path) = 0;
    virtual bool Remove(const std::string& path) = 0;  // only a plain file of our own
};

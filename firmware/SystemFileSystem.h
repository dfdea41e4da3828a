#pragma once
#include "firmware/FileSystem.h"

// The machine's files. A file opened to be read is shared with other readers and
// with no writer; a file opened to be written is shared with nobody. On Windows by
// the share mode, on POSIX systems by an advisory lock that cooperating programs
// honour (shared for reading, exclusive for writing).
class SystemFileSystem final : public IFileSystem {
public:
    std::unique_ptr<IFile> Open(const std::string& path, FileOpen mode) override;
    bool Exists(const std::string& path) override;
    bool Remove(const std::string& path) override;
};

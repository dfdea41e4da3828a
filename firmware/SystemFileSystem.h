#pragma once
#include "firmware/FileSystem.h"

// The machine's files. Every open is exclusive: on Windows by share mode 0, on
// POSIX systems by an advisory lock that cooperating programs honour.
class SystemFileSystem final : public IFileSystem {
public:
    std::unique_ptr<IFile> Open(const std::string& path, FileOpen mode) override;
    bool Exists(const std::string& path) override;
    bool Remove(const std::string& path) override;
};

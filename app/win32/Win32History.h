#pragma once
#include <string>

#include "ui/UpdateHistory.h"

// The history as a file on Windows: each line appended with one write while the
// whole file is locked (LockFileEx), so programs and threads appending at once
// neither lose nor interleave lines; a line the disk took only part of is cut
// back. Only a file on a disk is used: a pipe or a device in its place is
// refused, never waited on.
class Win32HistoryFile final : public IHistoryStore {
public:
    // `makeFolders`: the folders above the file are made when missing (the
    // history's own place under the local application data folder).
    explicit Win32HistoryFile(std::string path, bool makeFolders = false);

    // %KV73_HISTORY%, else %LOCALAPPDATA%\Halvex Systems\KV73 Update\history.jsonl.
    static Win32HistoryFile Default();

    bool Append(const std::string& line, std::string& error) override;
    bool ReadLines(const std::function<void(const std::string& line)>& each, std::string& error) override;
    std::string Location() override { return m_Path; }

private:
    std::string m_Path;
    bool m_MakeFolders;
};

// SHA-256 from the system's CryptoAPI (advapi32).
class Win32Sha256 final : public ISha256 {
public:
    std::unique_ptr<ISha256Digest> Begin() override;
};

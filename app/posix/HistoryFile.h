#pragma once
#include <string>

#include "ui/UpdateHistory.h"

// The history as a file on Linux: each line appended with one write under an
// exclusive flock, so programs and threads appending at once neither lose nor
// interleave lines; a line the disk took only part of is cut back. Only a
// regular file is used: a FIFO or a device in its place is refused, never
// waited on. The folders made for it are the user's own (0700).
class PosixHistoryFile final : public IHistoryStore {
public:
    // The folders between `base` and the file are made when missing; `base` itself
    // never is (a missing home is a mistake to report, not a folder to create).
    // No base: the file's own folder must be there (a --log FILE).
    explicit PosixHistoryFile(std::string path, std::string base = std::string());

    // $KV73_HISTORY (its folder must be there), else
    // $XDG_STATE_HOME/kv73update/history.jsonl (above the parent of XDG_STATE_HOME),
    // else $HOME/.local/state/kv73update/history.jsonl (below HOME); the path is empty
    // when none is set.
    static PosixHistoryFile Default();

    bool Append(const std::string& line, std::string& error) override;
    bool ReadLines(const std::function<void(const std::string& line)>& each, std::string& error) override;
    std::string Location() override { return m_Path; }

private:
    std::string m_Path;
    std::string m_Base;
};

// The device behind COM `port` in the port map `portMapDir` (for an entry that
// follows a USB adapter, the node the adapter has now), and the USB adapter's ids
// and serial number where sysfs (under `sysRoot`) knows them.
PortFacts PosixPortFacts(const std::string& portMapDir, int port, const std::string& sysRoot = "/sys",
                         const std::string& devRoot = "/dev");

// The device node `path` leads to through its links, as PosixPortFacts names a
// port's device; empty when it leads nowhere.
std::string DeviceNodeOf(const std::string& path);

/*
 * Keeps a list of windows that the test fills and hands it to the code under test, then logs the
 * notices sent back. Posting does not check the handle against the list, so a notice to a window
 * already removed is recorded too.
 */
#pragma once
#include <string>
#include <vector>

#include "serial/PeerNotices.h"

// Top-level windows in Z order; records every notice posted to them.
class FakePeerNotices : public IPeerNotices {
public:
    struct Notice {
        uint64_t handle;
        unsigned kind;
        long port;
        bool operator==(const Notice& o) const { return handle == o.handle && kind == o.kind && port == o.port; }
    };

    uint64_t AddWindow(const std::string& title, bool visible = true)
    {
        // New windows go to the end, so the first one added is the topmost.
        windows.push_back({nextHandle, visible, title});
        return nextHandle++;
    }
    void RemoveWindow(uint64_t handle)
    {
        for (auto it = windows.begin(); it != windows.end(); ++it)
            if (it->handle == handle) {
                // Erasing invalidates the iterator, so the loop must end here.
                windows.erase(it);
                return;
            }
    }

    std::vector<PeerWindow> ListWindows() override
    {
        ++walks;
        return windows;
    }
    void Post(uint64_t handle, unsigned kind, long comPort) override { posted.push_back({handle, kind, comPort}); }

    std::vector<PeerWindow> windows;
    std::vector<Notice> posted;
    int walks = 0;
    uint64_t nextHandle = 0x100;
};

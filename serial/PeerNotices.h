#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Hand-over notice to the serial test program.
constexpr unsigned WM_PORT_HANDOVER = 0x8065;  // WM_APP + 101
constexpr unsigned PORT_RELEASE = 1001;
constexpr unsigned PORT_RECLAIM = 1002;

// A window's title is read into this many bytes: 99 characters at most.
constexpr size_t kPeerTitleBuffer = 100;

// A top-level window (or its equivalent) that may belong to the serial test program.
struct PeerWindow {
    uint64_t handle = 0;
    bool visible = false;
    std::string title;  // at most 99 characters, as read into a 100-byte buffer
};

// True when a window title (as read into kPeerTitleBuffer bytes) is one of the
// serial test program's: it begins with one of its titles, in any case.
bool IsPeerTitle(std::string title);

class IPeerNotices {
public:
    virtual ~IPeerNotices() = default;
    // Top-level windows from the top of the Z order down.
    virtual std::vector<PeerWindow> ListWindows() = 0;
    // Posts WM_PORT_HANDOVER; no answer is awaited and the result is not examined.
    virtual void Post(uint64_t handle, unsigned kind, long comPort) = 0;
};

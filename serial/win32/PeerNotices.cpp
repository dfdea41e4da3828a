/*
 * Lists the top-level windows from the top of the Z order down, with handles carried as 64-bit
 * numbers, and posts a message to one such handle.
 */
#include "serial/SystemPeerNotices.h"

#include <windows.h>

struct SystemPeerNotices::State {};

SystemPeerNotices::SystemPeerNotices() = default;
SystemPeerNotices::~SystemPeerNotices() = default;

std::vector<PeerWindow> SystemPeerNotices::ListWindows()
{
    std::vector<PeerWindow> windows;
    for (HWND window = GetTopWindow(nullptr); IsWindow(window); window = GetWindow(window, GW_HWNDNEXT)) {
        PeerWindow peer;
        peer.handle = uint64_t(reinterpret_cast<uintptr_t>(window));
        peer.visible = IsWindowVisible(window) != 0;
        if (peer.visible) {
            char title[kPeerTitleBuffer];
            title[0] = 0;
            // A longer title is cut to fit the buffer with its ending zero; length 0 leaves the
            // title empty.
            const int length = GetWindowTextA(window, title, sizeof title);
            peer.title.assign(title, length > 0 ? size_t(length) : 0);
        }
        windows.push_back(peer);
    }
    return windows;
}

void SystemPeerNotices::Post(uint64_t handle, unsigned kind, long comPort)
{
    // Queues the message and returns without waiting for the window to handle it.
    PostMessageA(reinterpret_cast<HWND>(uintptr_t(handle)), WM_PORT_HANDOVER, WPARAM(kind), LPARAM(comPort));
}

#include "serial/SystemPeerNotices.h"

#include "serial/posix/PeerChannel.h"

struct SystemPeerNotices::State {
    std::vector<std::string> sockets;  // handle - 1 indexes this, as listed last
};

SystemPeerNotices::SystemPeerNotices() : m_State(std::make_unique<State>()) {}
SystemPeerNotices::~SystemPeerNotices() = default;

std::vector<PeerWindow> SystemPeerNotices::ListWindows()
{
    m_State->sockets.clear();
    std::vector<PeerWindow> windows;
    for (const peerchannel::Instance& instance : peerchannel::ListInstances(peerchannel::DefaultDirectory())) {
        m_State->sockets.push_back(instance.socketPath);
        windows.push_back({m_State->sockets.size(), true, instance.title});
    }
    return windows;
}

void SystemPeerNotices::Post(uint64_t handle, unsigned kind, long comPort)
{
    if (handle == 0 || handle > m_State->sockets.size())
        return;
    // An instance that has ended refuses the datagram; nothing to do about it.
    (void)peerchannel::SendNotice(m_State->sockets[handle - 1], kind, comPort);
}

#pragma once
#include <memory>

#include "serial/PeerNotices.h"

// Hand-over notices to running serial test programs: posted window messages on
// Windows; on Linux datagrams to the instances announced in the user's runtime
// directory (see serial/posix/PeerChannel.h).
class SystemPeerNotices final : public IPeerNotices {
public:
    SystemPeerNotices();
    ~SystemPeerNotices() override;
    SystemPeerNotices(const SystemPeerNotices&) = delete;
    SystemPeerNotices& operator=(const SystemPeerNotices&) = delete;

    std::vector<PeerWindow> ListWindows() override;
    void Post(uint64_t handle, unsigned kind, long comPort) override;

private:
    struct State;
    std::unique_ptr<State> m_State;
};

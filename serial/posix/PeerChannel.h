#pragma once
#include <string>
#include <vector>

// The Linux channel for hand-over notices. Each running serial test program owns
// a datagram socket "<pid>.sock" in a directory only its user can enter, with its
// window title beside it in "<pid>.title". The updater sends a notice to every
// instance and waits for no answer. The directory must belong to the user and have
// mode 0700; otherwise nobody uses it, so no other user can receive or forge notices.
namespace peerchannel {

// $KV73_PEER_DIR, else $XDG_RUNTIME_DIR/kv73-peers; empty when neither is set.
std::string DefaultDirectory();

// True when `dir` is a real directory (not a link) owned by this user with no
// access for others. With `create`, a missing directory is made first.
bool CheckDirectory(const std::string& dir, bool create);

struct Instance {
    std::string socketPath;
    std::string title;  // at most 99 characters
};
// The running instances announced in `dir`, ordered by name; leftovers of ended
// instances are skipped, and none are listed when the directory fails the check.
std::vector<Instance> ListInstances(const std::string& dir);

// Sends kind and COM number without waiting; false when nobody listens there
// (an instance that ended without removing its socket) or the send failed.
bool SendNotice(const std::string& socketPath, unsigned kind, long comPort);

// The receiving side, used by the serial test program.
class Listener {
public:
    Listener() = default;
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    bool Start(const std::string& dir, const std::string& title);
    // Waits up to `timeoutMs` for one notice from this user; false on time-out.
    bool Receive(unsigned& kind, long& comPort, int timeoutMs);

private:
    int m_Fd = -1;
    std::string m_SocketPath;
    std::string m_TitlePath;
};

}  // namespace peerchannel

/*
 * Carries hand-over notices between processes of one user over Unix datagram sockets.
 * Listener::Start publishes a title file and then binds a socket beside it; ListInstances finds
 * sockets by their suffix, keeps those that accept a connection and reads their titles. SendNotice
 * writes one short text datagram, which Receive parses after checking the sender's user. Start and
 * ListInstances refuse a directory that fails CheckDirectory, while SendNotice takes its path as
 * given.
 */
#include "serial/posix/PeerChannel.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "serial/PeerNotices.h"

namespace peerchannel {
namespace {

constexpr size_t kMaxTitle = 99;
const char kSocketSuffix[] = ".sock";
const char kTitleSuffix[] = ".title";

bool EndsWith(const std::string& s, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    // The comparison is strict, so a file named just ".sock" is rejected and a listed name always
    // has something before its suffix.
    return s.size() > n && s.compare(s.size() - n, n, suffix) == 0;
}

bool MakeAddress(const std::string& path, sockaddr_un& address)
{
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    // An equal length is refused too, since the terminating zero needs a byte: Linux has 108 bytes
    // here, so 107 characters fit.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::string ReadTitle(const std::string& path)
{
    // Only a regular file is read: opening a FIFO planted under the title's name
    // would wait for a writer for ever, and the window with it.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return {};
    struct stat st {};
    // Checks the opened descriptor, not the path, so the file that was checked is the one that is
    // read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return {};
    }
    char buffer[kMaxTitle + 1];
    const ssize_t n = read(fd, buffer, kMaxTitle);
    close(fd);
    if (n <= 0)
        return {};
    std::string title(buffer, size_t(n));
    // The length 2 is passed because the set itself contains a zero byte, where a plain C string
    // would end.
    const size_t end = title.find_first_of("\n\0", 0, 2);
    return end == std::string::npos ? title : title.substr(0, end);
}

// Connecting a datagram socket sends nothing; it is refused when nobody is bound
// there any more (an instance that ended without cleaning up).
bool Reachable(const std::string& socketPath)
{
    sockaddr_un address{};
    if (!MakeAddress(socketPath, address))
        return false;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

}  // namespace

std::string DefaultDirectory()
{
    if (const char* dir = std::getenv("KV73_PEER_DIR"); dir && *dir)
        return dir;
    // A relative runtime path is ignored; the override above is used as it stands.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        return std::string(runtime) + "/kv73-peers";
    return {};
}

bool CheckDirectory(const std::string& dir, bool create)
{
    if (dir.empty())
        return false;
    // An existing entry is no error here, since the checks below decide whether it can be used.
    if (create && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    // lstat does not follow a link, so a link to a directory fails the S_ISDIR test.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // Mode 0700 leaves nothing under the mask 077; 0750 leaves 050 and is refused.
    return st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

std::vector<Instance> ListInstances(const std::string& dir)
{
    std::vector<Instance> instances;
    if (!CheckDirectory(dir, false))
        return instances;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return instances;
    std::vector<std::string> names;
    while (const dirent* e = readdir(d))
        if (EndsWith(e->d_name, kSocketSuffix))
            names.push_back(e->d_name);
    closedir(d);
    // readdir promises no order. The sort is by text, so "1000.sock" comes before "99.sock".
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string stem = dir + "/" + name.substr(0, name.size() - std::strlen(kSocketSuffix));
        if (Reachable(stem + kSocketSuffix))
            instances.push_back({stem + kSocketSuffix, ReadTitle(stem + kTitleSuffix)});
    }
    return instances;
}

bool SendNotice(const std::string& socketPath, unsigned kind, long comPort)
{
    sockaddr_un address{};
    if (!MakeAddress(socketPath, address))
        return false;
    // Non-blocking, so a receiver whose queue is full makes the send fail at once and does not
    // hold up the sender.
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    char text[64];
    // PORT_RELEASE for COM7 becomes "32869 1001 7"; Receive reads the same three fields in this
    // order.
    const int length = std::snprintf(text, sizeof text, "%u %u %ld", WM_PORT_HANDOVER, kind, comPort);
    const ssize_t sent = sendto(fd, text, size_t(length), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                                sizeof address);
    close(fd);
    return sent == length;
}

Listener::~Listener()
{
    // m_Fd is set only when Start has succeeded, so a listener that never started removes no
    // files.
    if (m_Fd >= 0) {
        unlink(m_SocketPath.c_str());
        unlink(m_TitlePath.c_str());
        close(m_Fd);
    }
}

bool Listener::Start(const std::string& dir, const std::string& title)
{
    // Refusing a second start also protects the stored paths, which the destructor needs to remove
    // the right files.
    if (m_Fd >= 0 || !CheckDirectory(dir, true))
        return false;
    const std::string stem = dir + "/" + std::to_string(getpid());
    m_SocketPath = stem + kSocketSuffix;
    m_TitlePath = stem + kTitleSuffix;

    // The title is in place before the socket appears, so a listed instance always has one.
    // Made afresh, so whatever else sits under that name (a FIFO would block the
    // open for ever) is neither opened nor written into.
    const std::string tmp = m_TitlePath + ".tmp";
    unlink(tmp.c_str());
    const int tf = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (tf < 0)
        return false;
    const std::string text = title.substr(0, kMaxTitle) + "\n";
    const bool written = write(tf, text.data(), text.size()) == ssize_t(text.size());
    close(tf);
    // The rename puts the finished title in place in one step, so a reader never sees half of it.
    if (!written || rename(tmp.c_str(), m_TitlePath.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }

    sockaddr_un address{};
    if (!MakeAddress(m_SocketPath, address))
        return false;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int on = 1;
    unlink(m_SocketPath.c_str());  // left behind by an earlier process with our pid
    // Makes the kernel attach the sender's credentials, without which Receive drops every notice.
    // It is set before bind, so no datagram can arrive earlier.
    if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        unlink(m_TitlePath.c_str());
        return false;
    }
    m_Fd = fd;
    return true;
}

bool Listener::Receive(unsigned& kind, long& comPort, int timeoutMs)
{
    if (m_Fd < 0)
        return false;
    for (;;) {
        pollfd p{m_Fd, POLLIN, 0};
        const int ready = poll(&p, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            return false;  // let the caller look at its stop flag
        if (ready <= 0)
            return false;

        char text[64];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        // One byte is held back for the terminating zero that sscanf needs, so at most 63
        // characters are taken.
        iovec io{text, sizeof text - 1};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(m_Fd, &message, MSG_CMSG_CLOEXEC);
        if (n <= 0)
            continue;
        text[n] = 0;

        // Only notices from processes of this user count.
        bool ours = false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
                ucred cred{};
                std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
                ours = cred.uid == geteuid();
            }
        }
        unsigned message_id = 0;
        // The parse can overwrite kind and comPort even when the first number is wrong, so callers
        // may use them only after a true result.
        if (!ours || std::sscanf(text, "%u %u %ld", &message_id, &kind, &comPort) != 3 ||
            message_id != WM_PORT_HANDOVER)
            continue;
        return true;
    }
}

}  // namespace peerchannel

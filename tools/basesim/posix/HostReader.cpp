#include "tools/basesim/posix/HostReader.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "serial/posix/TermiosSettings.h"

namespace basesim {

Framing TerminalFraming(int master)
{
    termios t{};
    if (tcgetattr(master, &t) != 0)
        return k8N1(9600);
    const LineSettings s = FramingOf(t);
    Framing f;
    f.baud = s.BaudRate;  // a speed without a value never matches the Base
    f.dataBits = s.ByteSize;
    f.parity = s.Parity;
    f.stopBits = s.StopBits;
    return f;
}

uint64_t MonotonicUs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
}

namespace {
void NonBlockingPipe(int fds[2])
{
    if (pipe(fds) != 0) {
        fds[0] = fds[1] = -1;
        return;
    }
    for (int i = 0; i < 2; ++i) {
        fcntl(fds[i], F_SETFL, fcntl(fds[i], F_GETFL) | O_NONBLOCK);
        fcntl(fds[i], F_SETFD, FD_CLOEXEC);
    }
}

class Hold {
public:
    explicit Hold(pthread_mutex_t& lock) : m_Lock(lock) { pthread_mutex_lock(&m_Lock); }
    ~Hold() { pthread_mutex_unlock(&m_Lock); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    pthread_mutex_t& m_Lock;
};

void Drain(int fd)
{
    char buffer[256];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
}
}  // namespace

HostReader::HostReader()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(&m_Lock, &attributes);
    pthread_mutexattr_destroy(&attributes);
    NonBlockingPipe(m_Control);
    NonBlockingPipe(m_Wake);
    m_Thread = std::thread([this] { Run(); });
}

HostReader::~HostReader()
{
    m_Stop = true;
    Poke(m_Control[1]);
    m_Thread.join();
    for (int fd : {m_Control[0], m_Control[1], m_Wake[0], m_Wake[1]})
        if (fd >= 0)
            close(fd);
    pthread_mutex_destroy(&m_Lock);
}

void HostReader::Poke(int fd)
{
    const char one = 1;
    (void)!write(fd, &one, 1);  // a full pipe wakes its reader as well
}

void HostReader::Watch(int master, uint64_t plugId, const Framing& framing)
{
    {
        Hold hold(m_Lock);
        m_Watched.push_back(Watched{master, plugId, framing, true, false});
    }
    Poke(m_Control[1]);
}

void HostReader::Unwatch(int master)
{
    {
        Hold hold(m_Lock);  // the thread reads only under it
        for (size_t i = 0; i < m_Watched.size(); ++i)
            if (m_Watched[i].fd == master) {
                m_Watched.erase(m_Watched.begin() + long(i));
                break;
            }
    }
    // Its poll holds the terminal until it returns: a close would not hang the
    // line up (the unplug the host must see) before the thread next woke.
    Poke(m_Control[1]);
}

std::vector<HostReader::Event> HostReader::Take()
{
    Drain(m_Wake[0]);
    Hold hold(m_Lock);
    std::vector<Event> events;
    events.swap(m_Events);
    return events;
}

// Reads everything waiting on `w`, then samples its settings; true when an event
// was queued. Called with the lock held.
bool HostReader::Service(Watched& w)
{
    std::vector<uint8_t> bytes;
    uint8_t buffer[4097];
    for (;;) {
        const ssize_t n = read(w.fd, buffer, sizeof buffer);
        if (n > 0) {
            // Packet mode: a data packet starts with TIOCPKT_DATA (0); any other
            // first byte is a status packet (a settings change, a flush), which
            // only says to look at the settings, as is done below anyway.
            if (buffer[0] == TIOCPKT_DATA)
                bytes.insert(bytes.end(), buffer + 1, buffer + n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            w.dead = true;  // never polled again, so never spun on
        break;
    }
    termios t{};
    if (tcgetattr(w.fd, &t) == 0)
        w.announcesChanges = (t.c_lflag & EXTPROC) != 0;
    const Framing framing = TerminalFraming(w.fd);
    const uint64_t us = MonotonicUs();
    if (bytes.empty() && framing == w.last)
        return false;
    w.last = framing;
    m_Events.push_back(Event{w.plugId, us, framing, std::move(bytes)});
    return true;
}

void HostReader::Run()
{
    // Real time where permitted, so that a busy machine does not make it late.
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 9;
    const int refused = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    if (refused != 0)
        std::fprintf(stderr,
                     "kv73-base-sim: the terminal reader runs at normal priority (real-time refused: %s); on a busy "
                     "machine a byte may be judged by a later speed\n",
                     std::strerror(refused));

    std::vector<pollfd> fds;
    while (!m_Stop) {
        bool sampling = false;  // a host that cleared EXTPROC: its changes wake nobody
        fds.assign(1, pollfd{m_Control[0], POLLIN, 0});
        {
            Hold hold(m_Lock);
            for (const Watched& w : m_Watched)
                if (!w.dead) {
                    fds.push_back(pollfd{w.fd, POLLIN | POLLPRI, 0});
                    sampling = sampling || !w.announcesChanges;
                }
        }
        const int count = poll(fds.data(), fds.size(), sampling ? 1 : -1);
        if (count < 0 && errno != EINTR)
            break;
        if (fds[0].revents)
            Drain(m_Control[0]);
        bool queued = false;
        {
            Hold hold(m_Lock);
            for (size_t i = 1; i < fds.size(); ++i) {
                // Looked up again: it may have been unwatched (and its number reused) meanwhile.
                for (Watched& w : m_Watched)
                    if (w.fd == fds[i].fd && !w.dead && (fds[i].revents || !w.announcesChanges))
                        queued = Service(w) || queued;
            }
        }
        if (queued)
            Poke(m_Wake[1]);
    }
}

}  // namespace basesim

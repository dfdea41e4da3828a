#pragma once
// The simulator's ear on its terminals: a thread that takes what each host
// writes the moment it arrives, with the line settings in force then.
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "tools/basesim/Uart.h"

namespace basesim {

// The host's side of the line as the terminal's settings give it now.
Framing TerminalFraming(int master);
// Monotonic microseconds (the link's clock).
uint64_t MonotonicUs();

// Why a thread: a host changes speed 30 ms after its last write and may write
// at once after the change, so the bytes must be read, and the settings looked
// at, before that change, however late the simulator's own loop runs. The
// thread blocks in poll on every terminal (in packet mode, so that a settings
// change wakes it too) and, on each wake, reads what is there and samples the
// settings at once, stamping both; it runs at real-time priority where that
// is permitted. The loop takes the stamped events in their order.
class HostReader {
public:
    struct Event {
        uint64_t plugId;
        uint64_t us;                 // when read (MonotonicUs)
        Framing framing;             // the settings sampled right after reading them
        std::vector<uint8_t> bytes;  // may be empty: a settings change alone
    };

    HostReader();
    ~HostReader();
    HostReader(const HostReader&) = delete;
    HostReader& operator=(const HostReader&) = delete;

    // Readable while events wait: for the loop's poll.
    int WakeFd() const { return m_Wake[0]; }
    // `master` in packet mode, its settings `framing` as the loop last saw them.
    void Watch(int master, uint64_t plugId, const Framing& framing);
    // Once this returns the thread no longer touches `master`: it may be closed.
    void Unwatch(int master);
    std::vector<Event> Take();

private:
    struct Watched {
        int fd;
        uint64_t plugId;
        Framing last;
        bool announcesChanges;  // EXTPROC set: a settings change wakes the thread
        bool dead;
    };
    void Run();
    bool Service(Watched& w);
    void Poke(int fd);

    // Priority-inheriting: the loop, at normal priority, must not keep the
    // real-time thread waiting for it while it is preempted holding the lock.
    pthread_mutex_t m_Lock;
    std::vector<Watched> m_Watched;
    std::vector<Event> m_Events;
    int m_Control[2] = {-1, -1};
    int m_Wake[2] = {-1, -1};
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

}  // namespace basesim

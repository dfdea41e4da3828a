/*
 * Turns asynchronous signals into bytes that ordinary code reads: the constructor makes the pipe
 * and points the signals at OnSignal, which writes each number, WaitReadable blocks for a byte and
 * Drain empties the pipe. The pipe ends and the earlier actions are globals shared by the handler
 * and the one installed object; a g_ReadEnd other than -1 marks that place as taken.
 */
#include "common/posix/SignalPipe.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace {

constexpr int kMaxSignals = 8;

// The handler can reach nothing but globals.
volatile sig_atomic_t g_WriteEnd = -1;
int g_ReadEnd = -1;
struct sigaction g_Previous[kMaxSignals];

void OnSignal(int number)
{
    // write may change errno while the interrupted code is about to read its own.
    const int saved = errno;
    const int fd = g_WriteEnd;
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(number);
        (void)!write(fd, &byte, 1);
    }
    errno = saved;
}

// A pipe end moved above the standard streams, close-on-exec and non-blocking:
// whatever a caller did with fds 0 to 2, the program's own output never lands here.
int Settled(int fd)
{
    int moved = fd;
    // The copy gets the lowest free descriptor from 3 up; the low one is closed even when copying
    // fails, so -1 leaves nothing open.
    if (fd <= STDERR_FILENO) {
        moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(fd);
    }
    if (moved >= 0)
        fcntl(moved, F_SETFL, fcntl(moved, F_GETFL) | O_NONBLOCK);
    return moved;
}

}  // namespace

SignalPipe::SignalPipe(std::initializer_list<int> numbers) : m_Signals(numbers)
{
    int ends[2];
    if (g_ReadEnd != -1 || m_Signals.size() > kMaxSignals || pipe2(ends, O_CLOEXEC) != 0)
        return;
    const int readEnd = Settled(ends[0]);
    const int writeEnd = Settled(ends[1]);
    if (readEnd < 0 || writeEnd < 0) {
        if (readEnd >= 0)
            close(readEnd);
        if (writeEnd >= 0)
            close(writeEnd);
        return;
    }
    // Both ends are set before the first sigaction, so a signal arriving at once finds its pipe.
    g_ReadEnd = readEnd;
    g_WriteEnd = writeEnd;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART does not cover poll, hence the EINTR test in WaitReadable.
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < m_Signals.size(); ++i)
        sigaction(m_Signals[i], &action, &g_Previous[i]);
    m_Installed = true;
}

SignalPipe::~SignalPipe()
{
    if (!m_Installed)
        return;
    // The actions before come back first: no handler starts on a closed pipe.
    for (size_t i = 0; i < m_Signals.size(); ++i)
        sigaction(m_Signals[i], &g_Previous[i], nullptr);
    const int writeEnd = g_WriteEnd;
    g_WriteEnd = -1;
    close(writeEnd);
    close(g_ReadEnd);
    g_ReadEnd = -1;
}

int SignalPipe::ReadFd() const
{
    return m_Installed ? g_ReadEnd : -1;
}

bool SignalPipe::WaitReadable()
{
    if (!m_Installed)
        return false;
    pollfd wait = {g_ReadEnd, POLLIN, 0};
    for (;;) {
        const int ready = poll(&wait, 1, -1);
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

std::vector<int> SignalPipe::Drain()
{
    std::vector<int> got;
    if (!m_Installed)
        return got;
    unsigned char bytes[64];
    for (;;) {
        // An empty pipe gives -1 with EAGAIN, which ends the loop: 70 waiting bytes come as 64 and
        // 6, then that.
        const ssize_t n = read(g_ReadEnd, bytes, sizeof bytes);
        if (n > 0) {
            got.insert(got.end(), bytes, bytes + n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return got;
    }
}

void SignalPipe::Wake()
{
    if (!m_Installed)
        return;
    const unsigned char zero = 0;
    (void)!write(g_WriteEnd, &zero, 1);
}

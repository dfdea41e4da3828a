#include "serial/posix/SystemSerialDriver.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

#include "serial/posix/CustomSpeed.h"
#include "serial/posix/OpenError.h"
#include "serial/posix/PortMap.h"
#include "serial/posix/TermiosSettings.h"

namespace {

// A write that makes no progress for this long is given up; the protocol then
// notices the missing answer, instead of the window hanging on a dead device.
constexpr int kWriteStallMs = 5000;
// The longest wait for queued bytes to leave before a settings change or the close.
// At 9600 baud, the slowest speed used, that sends 4800 bytes: more than a kernel's
// transmit buffer holds. tcdrain cannot be given a limit, so it is not used.
constexpr int kDrainLimitMs = 5000;
// poll() takes an int of milliseconds; longer waits go in rounds.
constexpr long long kLongestPollMs = 1 << 30;

// True when nothing waits in the driver's transmit queue, nor in the UART
// itself where the driver can tell (USB adapters and ptys cannot).
bool TransmitQueueEmpty(int fd)
{
    int queued = 0;
    if (ioctl(fd, TIOCOUTQ, &queued) != 0)
        return true;  // nothing to wait for that we could see
    if (queued > 0)
        return false;
    int lineStatus = 0;
    return ioctl(fd, TIOCSERGETLSR, &lineStatus) != 0 || (lineStatus & TIOCSER_TEMT) != 0;
}

// Waits until the queued bytes have left, or the limit has passed.
bool DrainWithin(int fd, int limitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!TransmitQueueEmpty(fd)) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        const timespec tick{0, 1000000};  // 1 ms, a quarter of a character at 38400 baud
        nanosleep(&tick, nullptr);
    }
    return true;
}

void SetModemLines(int fd, int lines, bool raise)
{
    // A pseudo-terminal has no modem lines and refuses; that is fine.
    (void)ioctl(fd, raise ? TIOCMBIS : TIOCMBIC, &lines);
}

// A tty opened non-blocking and exclusively, driven in raw mode.
class TermiosDevice final : public ISerialDevice {
public:
    explicit TermiosDevice(int fd) : m_Fd(fd) {}
    ~TermiosDevice() override
    {
        // What is written goes out first, for a while; what a stuck device still
        // holds is then discarded, so that close() does not wait for it either.
        // Only then: on a pty the flush would also take back what the other end
        // has not read yet, and a pty always reports an empty queue.
        if (!DrainWithin(m_Fd, kDrainLimitMs))
            (void)tcflush(m_Fd, TCOFLUSH);
        (void)ioctl(m_Fd, TIOCNXCL);  // ours: Open refuses a device whose flag is already set
        close(m_Fd);  // also drops the flock
    }
    TermiosDevice(const TermiosDevice&) = delete;
    TermiosDevice& operator=(const TermiosDevice&) = delete;

    // The kernel's tty buffers have a fixed size.
    void SetupQueues(uint32_t, uint32_t) override {}
    // The descriptor is non-blocking and VMIN = VTIME = 0 (ApplySettings).
    void SetReadsReturnAtOnce() override {}

    bool ApplySettings(const LineSettings& s) override
    {
        termios tio{};
        bool standard = true;
        if (tcgetattr(m_Fd, &tio) != 0 || !MakeTermios(s, tio, standard))
            return false;
        // Bytes already written leave at the speed they were written for. TCSADRAIN
        // would wait without a limit, so the drain is our own and bounded.
        (void)DrainWithin(m_Fd, kDrainLimitMs);
        bool ok = tcsetattr(m_Fd, TCSANOW, &tio) == 0;
        if (ok && !standard)
            ok = SetCustomSpeed(m_Fd, s.BaudRate);

        int raise = 0;
        if (s.fDtrControl == LineControl::Enable)
            raise |= TIOCM_DTR;
        if (s.fRtsControl == LineControl::Enable)
            raise |= TIOCM_RTS;
        if (raise)
            SetModemLines(m_Fd, raise, true);
        return ok;
    }

    void ClearDtr() override { SetModemLines(m_Fd, TIOCM_DTR, false); }
    void ClearRts() override { SetModemLines(m_Fd, TIOCM_RTS, false); }

    uint32_t BytesWaiting() override
    {
        int waiting = 0;
        if (ioctl(m_Fd, FIONREAD, &waiting) != 0 || waiting < 0)
            return 0;
        return uint32_t(waiting);
    }

    uint32_t Read(uint8_t* buffer, uint32_t count) override
    {
        for (;;) {
            const ssize_t n = read(m_Fd, buffer, count);
            if (n >= 0)
                return uint32_t(n);
            if (errno != EINTR)
                return 0;
        }
    }

    void WaitForInput(uint32_t ms) override
    {
        using Clock = std::chrono::steady_clock;
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0)
                return;
            pollfd p{m_Fd, POLLIN, 0};
            const int ready = poll(&p, 1, left > kLongestPollMs ? kLongestPollMs : int(left));
            if (ready < 0 && errno == EINTR)
                continue;  // a signal: on with the time left
            if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) && BytesWaiting() == 0) {
                // A line that has gone stays ready (a pty even says POLLIN) with
                // nothing to read: pass the time here, or every caller's wait would
                // spin on it.
                const auto rest = end - Clock::now();
                if (rest > Clock::duration::zero()) {
                    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(rest).count();
                    timespec nap{time_t(ns / 1000000000), long(ns % 1000000000)};
                    while (nanosleep(&nap, &nap) != 0 && errno == EINTR) {
                    }
                }
                return;
            }
            if (ready != 0 || left <= kLongestPollMs)
                return;  // input waiting, a failed poll, or the whole time passed
        }
    }

    uint32_t Write(const uint8_t* buffer, uint32_t count) override
    {
        uint32_t done = 0;
        while (done < count) {
            const ssize_t n = write(m_Fd, buffer + done, count - done);
            if (n > 0) {
                done += uint32_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                break;
            pollfd p{m_Fd, POLLOUT, 0};
            const int ready = poll(&p, 1, kWriteStallMs);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)))
                break;
        }
        // Back once the kernel has taken the bytes, as a Win32 write to a USB serial
        // adapter is: they go out while the protocol waits its pacing time.
        return done;
    }

    bool Drain(uint32_t limitMs) override
    {
        // A device that has gone (an adapter pulled, a hung-up line) answers with
        // an error where a working one tells its queue.
        int queued = 0;
        if (ioctl(m_Fd, TIOCOUTQ, &queued) != 0 && errno != ENOTTY && errno != EINVAL)
            return false;
        return DrainWithin(m_Fd, limitMs < uint32_t(kDrainLimitMs) ? int(limitMs) : kDrainLimitMs);
    }

    bool PurgeInput() override { return tcflush(m_Fd, TCIFLUSH) == 0; }

private:
    int m_Fd;
};

}  // namespace

std::unique_ptr<ISerialDevice> SystemSerialDriver::Open(int portNumber)
{
    m_LastFailure = OpenFailure{};
    const PortMap map(m_PortMapDir);
    const std::string path = map.Resolve(portNumber);
    if (path.empty()) {
        m_LastFailure.kind = OpenFailureKind::Missing;  // the map names no device for this number
        return nullptr;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        m_LastFailure = OpenFailureFromErrno(errno, path);  // a dangling link among them
        return nullptr;
    }
    // Only terminals: a file or /dev/null is no port, and opening other devices
    // is not without effects of its own.
    if (!map.IsTerminal(path)) {
        m_LastFailure = {OpenFailureKind::NotSerial, path, {}};
        return nullptr;
    }
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        m_LastFailure = OpenFailureFromErrno(errno, path);
        return nullptr;
    }
    auto refuse = [&](int error) {
        m_LastFailure = OpenFailureFromErrno(error, path);
        close(fd);
        return nullptr;
    };
    if (!isatty(fd))
        return refuse(ENOTTY);
    // One holder at a time, as on Windows. TIOCEXCL keeps other users out but not
    // root, so a device whose flag another program has set is refused here too;
    // the lock also keeps out programs that opened the device before it was set.
    int held = 0;
    if (ioctl(fd, TIOCGEXCL, &held) == 0 && held)
        return refuse(EBUSY);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0)
        return refuse(errno);
    auto device = std::make_unique<TermiosDevice>(fd);
    int lines = TIOCM_DTR | TIOCM_RTS;
    SetModemLines(fd, lines, true);
    return device;
}

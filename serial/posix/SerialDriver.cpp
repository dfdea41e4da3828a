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

#include <linux/serial.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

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
// transmit buffer holds. A driver that answers the drain takes far less.
constexpr int kDrainLimitMs = 5000;
// poll() takes an int of milliseconds; longer waits go in rounds.
constexpr long long kLongestPollMs = 1 << 30;

// What the kernel says of a descriptor whose device has gone: a hung-up tty (an
// adapter pulled, a pty whose other end closed) answers EIO, a removed one ENODEV.
bool GoneError(int error)
{
    return error == EIO || error == ENODEV || error == ENXIO;
}

enum class DrainEnd { Drained, Pending, Gone };

// For a driver without a drain of its own: what the kernel still counts in the
// driver's transmit queue. A driver that cannot tell even that has nothing we
// could wait for.
DrainEnd QueueDrain(int fd, int limitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        int queued = 0;
        if (ioctl(fd, TIOCOUTQ, &queued) != 0)
            return GoneError(errno) ? DrainEnd::Gone : DrainEnd::Drained;
        if (queued <= 0)
            return DrainEnd::Drained;
        if (std::chrono::steady_clock::now() >= end)
            return DrainEnd::Pending;
        const timespec tick{0, 1000000};  // 1 ms, a quarter of a character at 38400 baud
        nanosleep(&tick, nullptr);
    }
}

// Whether the bytes written have left, as the kernel's own drain says: tcdrain
// waits for the driver's queue and then asks the driver itself, which a USB
// adapter answers from its transmitter's status. A line-status bit cannot stand
// in for it: some drivers never set it. tcdrain has no limit of its own, so it
// runs on a thread with a descriptor of its own while the caller waits at most
// `limitMs`. A drain still stuck then keeps only that descriptor, and closes it
// when the kernel lets it return.
DrainEnd KernelDrain(int fd, int limitMs)
{
    struct Job {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        int error = 0;
    };
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return QueueDrain(fd, limitMs);
    auto job = std::make_shared<Job>();
    try {
        std::thread([job, own] {
            int result = 0;
            while ((result = tcdrain(own)) != 0 && errno == EINTR) {
            }
            const int error = result == 0 ? 0 : errno;
            close(own);
            std::lock_guard<std::mutex> lock(job->mutex);
            job->finished = true;
            job->error = error;
            job->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        close(own);
        return QueueDrain(fd, limitMs);
    }
    std::unique_lock<std::mutex> lock(job->mutex);
    if (!job->done.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return job->finished; }))
        return DrainEnd::Pending;
    if (job->error == 0)
        return DrainEnd::Drained;
    if (GoneError(job->error))
        return DrainEnd::Gone;
    // A device without a drain (ENOTTY, EINVAL): the kernel's count decides.
    lock.unlock();
    return QueueDrain(fd, limitMs);
}

void SetModemLines(int fd, int lines, bool raise)
{
    // A pseudo-terminal has no modem lines and refuses; that is fine.
    (void)ioctl(fd, raise ? TIOCMBIS : TIOCMBIC, &lines);
}

// A tty opened non-blocking and exclusively, driven in raw mode.
class TermiosDevice final : public ISerialDevice {
public:
    explicit TermiosDevice(int fd) : m_Fd(fd) { AskLowLatency(); }
    ~TermiosDevice() override
    {
        // What is written goes out first, for a while; what a stuck device still
        // holds is then discarded, so that close() does not wait for it either.
        // Only then: on a pty the flush would also take back what the other end
        // has not read yet.
        if (KernelDrain(m_Fd, kDrainLimitMs) == DrainEnd::Pending)
            (void)tcflush(m_Fd, TCOFLUSH);
        if (m_LowLatencyAsked)
            (void)ioctl(m_Fd, TIOCSSERIAL, &m_SerialBefore);  // as the driver was before us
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
        // would wait without a limit, so the drain is bounded here first.
        (void)KernelDrain(m_Fd, kDrainLimitMs);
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
                // A device that has gone: back at once, its caller asks Gone() next.
                if (Gone())
                    return;
                // Any other line that stays ready (a pty even says POLLIN) with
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
        const DrainEnd end = KernelDrain(m_Fd, limitMs < uint32_t(kDrainLimitMs) ? int(limitMs) : kDrainLimitMs);
        if (end == DrainEnd::Gone)
            m_Gone = true;
        return end == DrainEnd::Drained;
    }

    bool PurgeInput() override { return tcflush(m_Fd, TCIFLUSH) == 0; }

    bool Gone() override
    {
        // A hung-up tty stays hung up on this descriptor, whatever comes later on
        // its device node. poll reports a hang-up without being asked for it.
        if (!m_Gone) {
            pollfd p{m_Fd, 0, 0};
            m_Gone = poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLNVAL)) != 0;
        }
        return m_Gone;
    }

private:
    // A USB adapter holds received bytes up to its latency timer (16 ms on FTDI's)
    // before passing them on, and every answer of the Base waits on that. Drivers
    // that offer it shorten it for a low-latency line; a refusal changes nothing.
    void AskLowLatency()
    {
        serial_struct before{};
        if (ioctl(m_Fd, TIOCGSERIAL, &before) != 0 || (before.flags & ASYNC_LOW_LATENCY) != 0)
            return;
        serial_struct low = before;
        low.flags |= ASYNC_LOW_LATENCY;
        if (ioctl(m_Fd, TIOCSSERIAL, &low) == 0) {
            m_SerialBefore = before;
            m_LowLatencyAsked = true;
        }
    }

    int m_Fd;
    bool m_Gone = false;
    bool m_LowLatencyAsked = false;
    serial_struct m_SerialBefore{};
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

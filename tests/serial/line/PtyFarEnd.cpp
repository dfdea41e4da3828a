// The far end on Linux: the master side of a pty whose slave the port map names COM7.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <string>
#include <thread>

#include "serial/posix/SystemSerialDriver.h"
#include "serial/posix/TermiosSettings.h"
#include "tests/doubles/ScratchDir.h"
#include "tests/serial/line/FarEnd.h"

namespace {

// Opens a pty pair, links the slave into a scratch port map and hands the test a driver over that
// map. Start has to succeed before the other methods are used, as it opens the descriptors and
// makes the driver. The port under test works on the slave; sending, capturing and observing go
// through the master. The slave is also held open here, so the line outlives a close of the port.
class PtyFarEnd final : public FarEnd {
public:
    bool Start(std::string& why)
    {
        if (openpty(&m_Master, &m_Slave, nullptr, nullptr, nullptr) != 0) {
            why = "openpty failed";
            return false;
        }
        m_Link = m_Map.PathOf("COM" + std::to_string(kPort));
        if (symlink(ttyname(m_Slave), m_Link.c_str()) != 0) {
            why = "symlink failed";
            return false;
        }
        m_Driver = std::make_unique<SystemSerialDriver>(m_Map.Root());
        return true;
    }
    ~PtyFarEnd() override
    {
        // The thread writes to m_Master, so it has to end before the descriptors are closed.
        if (m_Later.joinable())
            m_Later.join();
        if (m_Slave >= 0)
            close(m_Slave);
        if (m_Master >= 0)
            close(m_Master);
    }

    int Port() const override { return kPort; }
    ISerialDriver& Driver() override { return *m_Driver; }

    bool Observe(CRS232&, SeenSettings& seen) override
    {
        termios tio{};
        // On Linux the master answers with the slave's settings, the ones the port's driver has
        // set.
        if (tcgetattr(m_Master, &tio) != 0)
            return false;
        const LineSettings framing = FramingOf(tio);
        seen.speed = framing.BaudRate;
        seen.dataBits = framing.ByteSize;
        // The enum's number picks the letter, so the string must keep the order of its values.
        seen.parity = "NOEMS"[int(framing.Parity)];
        seen.stopBits = framing.StopBits == LineStopBits::Two ? 2 : 1;
        // VMIN and VTIME both 0 let a read return at once with whatever is there.
        seen.raw = !(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) && !(tio.c_oflag & OPOST) &&
                   !(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK | IGNPAR)) &&
                   !(tio.c_cflag & CRTSCTS) && tio.c_cc[VMIN] == 0 && tio.c_cc[VTIME] == 0;
        return true;
    }

    void Send(CRS232&, const std::vector<uint8_t>& bytes) override
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(m_Master, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                return;
            done += size_t(n);
        }
    }

    void SendLater(CRS232& port, const std::vector<uint8_t>& bytes, uint32_t delayMs) override
    {
        if (m_Later.joinable())
            m_Later.join();
        // The bytes are copied, as the caller's vector may be gone when the delay ends.
        m_Later = std::thread([this, &port, bytes, delayMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            Send(port, bytes);
        });
    }

    std::vector<uint8_t> Capture(CRS232&, size_t count, const std::function<void()>& write) override
    {
        write();
        std::vector<uint8_t> got;
        while (got.size() < count) {
            pollfd p{m_Master, POLLIN, 0};
            // The 5 s start afresh for each chunk; after a timeout the caller gets fewer than
            // count bytes.
            if (poll(&p, 1, 5000) <= 0)
                break;
            uint8_t buffer[512];
            // With 256 wanted and 200 got, at most 56 are read; later bytes stay for the next
            // Capture.
            const ssize_t n = read(m_Master, buffer, std::min(sizeof buffer, count - got.size()));
            if (n <= 0)
                break;
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

private:
    static constexpr int kPort = 7;
    int m_Master = -1;
    int m_Slave = -1;
    ScratchDir m_Map;
    std::string m_Link;
    std::unique_ptr<SystemSerialDriver> m_Driver;
    std::thread m_Later;  // a SendLater under way
};

}  // namespace

std::unique_ptr<FarEnd> FarEnd::Create(std::string& why)
{
    auto end = std::make_unique<PtyFarEnd>();
    if (!end->Start(why))
        return nullptr;
    return end;
}

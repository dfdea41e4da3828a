/*
 * Lets code written against ISerialDevice and ISerialDriver talk to a POSIX terminal chosen by its
 * path. Open looks the port number up in paths, opens that path non-blocking and hands the
 * descriptor to a new TermiosDevice, which closes it when destroyed. With O_NONBLOCK, Read answers
 * at once with whatever has arrived, while Write does its own waiting when the terminal is full.
 */
#pragma once
// A minimal serial device on a POSIX terminal for the real-time tests over a
// pseudo-terminal: port N is whatever path the test maps it to.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>

#include "serial/SerialDevice.h"

class TermiosDevice final : public ISerialDevice {
public:
    explicit TermiosDevice(int fd) : m_fd(fd) {}
    ~TermiosDevice() override { close(m_fd); }

    void SetupQueues(uint32_t, uint32_t) override {}
    void SetReadsReturnAtOnce() override {}
    bool ApplySettings(const LineSettings& s) override
    {
        termios t{};
        if (tcgetattr(m_fd, &t) != 0)
            return false;
        // cfmakeraw also sets eight bits without parity, so it must run before the frame settings
        // below or it would undo them.
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
        t.c_cflag |= s.ByteSize == 5 ? CS5 : s.ByteSize == 6 ? CS6 : s.ByteSize == 7 ? CS7 : CS8;
        if (s.Parity == LineParity::Even)
            t.c_cflag |= PARENB;
        if (s.Parity == LineParity::Odd)
            t.c_cflag |= PARENB | PARODD;
        if (s.StopBits == LineStopBits::Two)
            t.c_cflag |= CSTOPB;
        // A rate other than 19200 or 38400 is set as 9600.
        const speed_t speed = s.BaudRate == 19200 ? B19200 : s.BaudRate == 38400 ? B38400 : B9600;
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
        return tcsetattr(m_fd, TCSANOW, &t) == 0;
    }
    void ClearDtr() override {}  // a pseudo-terminal has no modem lines
    void ClearRts() override {}
    uint32_t BytesWaiting() override
    {
        int n = 0;
        return ioctl(m_fd, FIONREAD, &n) == 0 && n > 0 ? uint32_t(n) : 0;
    }
    uint32_t Read(uint8_t* buffer, uint32_t count) override
    {
        // An empty terminal gives -1 with EAGAIN, so the caller gets 0 both for "nothing yet" and
        // for an error.
        const ssize_t n = read(m_fd, buffer, count);
        return n > 0 ? uint32_t(n) : 0;
    }
    uint32_t Write(const uint8_t* buffer, uint32_t count) override
    {
        uint32_t done = 0;
        while (done < count) {
            const ssize_t n = write(m_fd, buffer + done, count - done);
            if (n > 0) {
                done += uint32_t(n);
            } else if (n < 0 && errno == EAGAIN) {
                // Waits at most 100 ms for room, then tries again with the bytes still left.
                pollfd p{m_fd, POLLOUT, 0};
                poll(&p, 1, 100);
            } else {
                break;
            }
        }
        // Less than count when write failed for a reason other than a full terminal.
        return done;
    }
    bool PurgeInput() override { return tcflush(m_fd, TCIFLUSH) == 0; }

private:
    int m_fd;
};

class TermiosDriver final : public ISerialDriver {
public:
    std::map<int, std::string> paths;  // COM number -> device path

    std::unique_ptr<ISerialDevice> Open(int portNumber) override
    {
        const auto it = paths.find(portNumber);
        if (it == paths.end())
            return nullptr;
        // O_NOCTTY keeps the opened terminal from becoming the controlling terminal of the test
        // process.
        const int fd = open(it->second.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return nullptr;
        return std::make_unique<TermiosDevice>(fd);
    }
};

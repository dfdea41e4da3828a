#include "serial/posix/TermiosSettings.h"

namespace {

struct SpeedEntry {
    uint32_t baud;
    speed_t speed;
};

// Every speed the line settings can name that termios has a constant for; 14400
// has none and goes through the driver's custom speed.
constexpr SpeedEntry kSpeeds[] = {
    {300, B300},     {600, B600},     {1200, B1200},   {2400, B2400},   {4800, B4800},
    {9600, B9600},   {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};

}  // namespace

bool TermiosSpeed(uint32_t baud, speed_t& speed)
{
    for (const SpeedEntry& entry : kSpeeds)
        if (entry.baud == baud) {
            speed = entry.speed;
            return true;
        }
    return false;
}

uint32_t BaudOf(speed_t speed)
{
    for (const SpeedEntry& entry : kSpeeds)
        if (entry.speed == speed)
            return entry.baud;
    return 0;
}

LineSettings FramingOf(const termios& tio)
{
    LineSettings s;
    s.BaudRate = BaudOf(cfgetospeed(&tio));
    switch (tio.c_cflag & CSIZE) {
    case CS5: s.ByteSize = 5; break;
    case CS6: s.ByteSize = 6; break;
    case CS7: s.ByteSize = 7; break;
    default: s.ByteSize = 8; break;
    }
    if (!(tio.c_cflag & PARENB))
        s.Parity = LineParity::None;
    else if (tio.c_cflag & CMSPAR)
        s.Parity = (tio.c_cflag & PARODD) ? LineParity::Mark : LineParity::Space;
    else
        s.Parity = (tio.c_cflag & PARODD) ? LineParity::Odd : LineParity::Even;
    s.StopBits = (tio.c_cflag & CSTOPB) ? LineStopBits::Two : LineStopBits::One;
    return s;
}

bool MakeTermios(const LineSettings& s, termios& tio, bool& standardSpeed)
{
    tcflag_t size = 0;
    switch (s.ByteSize) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return false;  // a Windows driver refuses such a block too
    }

    // Raw bytes both ways: no line editing, signals, echo, translation or
    // stripping, no flow control. Parity is generated, and received bytes are
    // delivered as they came (INPCK, IGNPAR and PARMRK off): with error
    // replacement off no byte is dropped, doubled or replaced, 0x00 and 0xFF included.
    tio.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                             IXOFF | IXANY | IMAXBEL | IUCLC);
    tio.c_oflag &= ~tcflag_t(OPOST);
    tio.c_lflag &= ~tcflag_t(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN);
    tio.c_cflag &= ~tcflag_t(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
    tio.c_cflag |= size | CREAD | CLOCAL;
    if (s.StopBits == LineStopBits::Two)
        tio.c_cflag |= CSTOPB;
    switch (s.Parity) {
    case LineParity::None: break;
    case LineParity::Even: tio.c_cflag |= PARENB; break;
    case LineParity::Odd: tio.c_cflag |= PARENB | PARODD; break;
    case LineParity::Mark: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case LineParity::Space: tio.c_cflag |= PARENB | CMSPAR; break;
    }
    tio.c_cc[VMIN] = 0;  // reads return at once with what is there
    tio.c_cc[VTIME] = 0;

    speed_t speed = B9600;
    standardSpeed = TermiosSpeed(s.BaudRate, speed);
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    return true;
}

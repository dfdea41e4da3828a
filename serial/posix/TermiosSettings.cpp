#include "serial/posix/TermiosSettings.h"

namespace {

bool StandardSpeed(uint32_t baud, speed_t& speed)
{
    switch (baud) {
    case 300: speed = B300; return true;
    case 600: speed = B600; return true;
    case 1200: speed = B1200; return true;
    case 2400: speed = B2400; return true;
    case 4800: speed = B4800; return true;
    case 9600: speed = B9600; return true;
    case 19200: speed = B19200; return true;
    case 38400: speed = B38400; return true;
    case 57600: speed = B57600; return true;
    case 115200: speed = B115200; return true;
    default: return false;
    }
}

}  // namespace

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
    standardSpeed = StandardSpeed(s.BaudRate, speed);
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    return true;
}

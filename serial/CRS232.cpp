/*
 * Runs one serial port through the device object that the driver hands out, with a settings record
 * kept beside it. Open builds the record and obtains the device, Reconfigure changes speed, parity
 * and data bits on the open port, and Close lowers DTR and RTS before releasing the device. The
 * open flag and the device pointer change together, so the transfer calls test the pointer alone
 * and do nothing, or return zero or false, while the port is closed.
 */
#include "serial/CRS232.h"

#include <cstring>

#include "serial/ComPorts.h"

namespace {
constexpr uint32_t kQueueBytes = 32768;
}

CRS232::CRS232(ISerialDriver& driver) : m_Driver(driver) {}

CRS232::~CRS232()
{
    Close();
}

uint32_t CRS232::OpenSpeed(int requested)
{
    switch (requested) {
    case 300: case 600: case 1200: case 2400: case 4800: case 9600:
    case 14400: case 19200: case 38400: case 57600: case 115200:
        return uint32_t(requested);
    default:
        return 9600;
    }
}

uint32_t CRS232::ReconfigureSpeed(int requested)
{
    switch (requested) {
    case 1200: case 2400: case 4800: case 9600:
    case 19200: case 38400: case 57600: case 115200:
        return uint32_t(requested);
    default:  // 300, 600 and 14400 included
        return 9600;
    }
}

// Letters are matched in upper case only: 'E' gives even parity, 'e' falls through to none.
LineParity CRS232::OpenParity(char letter)
{
    switch (letter) {
    case 'E': return LineParity::Even;
    case 'O': return LineParity::Odd;
    case 'M': return LineParity::Mark;
    case 'S': return LineParity::Space;
    default: return LineParity::None;
    }
}

LineParity CRS232::ReconfigureParity(char letter)
{
    switch (letter) {
    case 'E': return LineParity::Even;
    case 'O': return LineParity::Odd;
    default: return LineParity::None;  // mark and space are not offered here
    }
}

int CRS232::Open(int port, int speed, char parity, int dataBits, int stopBits)
{
    // The old device is released before the driver is asked for a new one, so reopening the same
    // port does not meet our own handle.
    if (m_IsOpen == 1)
        Close();

    // Kept even if the open fails; GetPort hides it behind the open flag.
    m_PortNumber = port;

    m_Dcb = LineSettings{};  // the fixed members: binary, no flow control, DTR and RTS raised
    m_Dcb.BaudRate = OpenSpeed(speed);
    m_Dcb.Parity = OpenParity(parity);
    m_Dcb.ByteSize = uint8_t(dataBits);
    m_Dcb.StopBits = stopBits == 2 ? LineStopBits::Two : LineStopBits::One;

    m_hPort = m_Driver.Open(port);
    if (!m_hPort) {
        m_LastFailure = m_Driver.LastOpenFailure();
        return 0;
    }
    m_LastFailure = OpenFailure{};

    m_IsOpen = 1;
    // Once the device is open the port counts as open; these results are not examined.
    m_hPort->SetupQueues(kQueueBytes, kQueueBytes);
    m_hPort->SetReadsReturnAtOnce();
    m_hPort->ApplySettings(m_Dcb);
    return 1;
}

void CRS232::Close()
{
    // Makes a repeated Close harmless, such as the destructor's after an explicit one.
    if (m_IsOpen != 1)
        return;
    m_hPort->ClearDtr();
    m_hPort->ClearRts();
    m_hPort.reset();
    m_IsOpen = 0;
}

int CRS232::Reconfigure(int speed, char parity, char dataBitsDigit)
{
    // The record changes even while the port is closed and 0 is returned, but the next Open starts
    // again from defaults.
    m_Dcb.BaudRate = ReconfigureSpeed(speed);
    m_Dcb.Parity = ReconfigureParity(parity);
    // The digit arrives as a character: '8' gives 8.
    m_Dcb.ByteSize = uint8_t(dataBitsDigit - '0');
    if (!m_hPort)
        return 0;
    m_hPort->ApplySettings(m_Dcb);
    // Whatever arrived at the old speed is discarded.
    return m_hPort->PurgeInput() ? 1 : 0;
}

uint32_t CRS232::BytesWaiting()
{
    if (!m_hPort)
        return 0;
    return m_hPort->BytesWaiting();
}

uint32_t CRS232::Read(uint8_t* buffer, uint32_t maxCount)
{
    if (maxCount == 0 || !m_hPort)
        return 0;
    const uint32_t waiting = m_hPort->BytesWaiting();
    if (waiting == 0)
        return 0;
    // Asks for no more than has arrived: with 3 bytes waiting and room for 10, it requests 3.
    return m_hPort->Read(buffer, waiting < maxCount ? waiting : maxCount);
}

void CRS232::WaitForInput(uint32_t ms)
{
    if (m_hPort)
        m_hPort->WaitForInput(ms);
}

bool CRS232::WriteByte(uint8_t value)
{
    if (!m_hPort)
        return false;
    return m_hPort->Write(&value, 1) == 1;
}

void CRS232::Write(const uint8_t* buffer, int count)
{
    // A negative count must stop here, as the unsigned conversion below would turn -1 into
    // 4294967295.
    if (count < 0 || !m_hPort)
        return;
    m_hPort->Write(buffer, uint32_t(count));
}

void CRS232::WriteString(const char* text)
{
    if (!m_hPort)
        return;
    m_hPort->Write(reinterpret_cast<const uint8_t*>(text), uint32_t(std::strlen(text)));
}

int CRS232::PurgeInput()
{
    if (!m_hPort)
        return 0;
    return m_hPort->PurgeInput() ? 1 : 0;
}

bool CRS232::Drain(uint32_t limitMs)
{
    return m_hPort && m_hPort->Drain(limitMs);
}

bool CRS232::DeviceGone()
{
    return m_hPort && m_hPort->Gone();
}

int CRS232::GetPort() const
{
    return m_IsOpen ? m_PortNumber : kNoPort;
}

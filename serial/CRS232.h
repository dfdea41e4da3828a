#pragma once
#include <cstdint>
#include <memory>

#include "serial/LineSettings.h"
#include "serial/SerialDevice.h"

// The one serial port of the program. Reads never wait (WaitForInput is the only
// call that blocks on input); writes are synchronous.
class CRS232 {
public:
    explicit CRS232(ISerialDriver& driver);
    virtual ~CRS232();
    CRS232(const CRS232&) = delete;
    CRS232& operator=(const CRS232&) = delete;

    int Open(int port, int speed, char parity, int dataBits, int stopBits);
    void Close();
    int Reconfigure(int speed, char parity, char dataBitsDigit);
    uint32_t BytesWaiting();
    uint32_t Read(uint8_t* buffer, uint32_t maxCount);
    // Blocks until a received byte is waiting, or for at most `ms`; takes nothing.
    // Returns at once while the port is closed.
    void WaitForInput(uint32_t ms);
    // True when the driver has taken the byte.
    bool WriteByte(uint8_t value);
    void Write(const uint8_t* buffer, int count);
    void WriteString(const char* text);
    int PurgeInput();
    // True once everything written has left the host, within `limitMs`; false
    // otherwise and while the port is closed.
    bool Drain(uint32_t limitMs);
    // True while the port is open on a device that has gone (see ISerialDevice::Gone).
    bool DeviceGone();
    int GetPort() const;
    // Why the latest Open failed, as the driver saw it.
    const OpenFailure& LastOpenFailure() const { return m_LastFailure; }

    const LineSettings& Settings() const { return m_Dcb; }

    // Speed and parity tables of Open and Reconfigure.
    static uint32_t OpenSpeed(int requested);
    static uint32_t ReconfigureSpeed(int requested);
    static LineParity OpenParity(char letter);
    static LineParity ReconfigureParity(char letter);

private:
    ISerialDriver& m_Driver;
    int m_PortNumber = 0;
    LineSettings m_Dcb;
    int m_IsOpen = 0;
    std::unique_ptr<ISerialDevice> m_hPort;
    OpenFailure m_LastFailure;
};

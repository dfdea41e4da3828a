#include "serial/win32/SystemSerialDriver.h"

#include <windows.h>

#include <cstdio>

namespace {

BYTE ToParity(LineParity parity)
{
    switch (parity) {
    case LineParity::Odd: return ODDPARITY;
    case LineParity::Even: return EVENPARITY;
    case LineParity::Mark: return MARKPARITY;
    case LineParity::Space: return SPACEPARITY;
    case LineParity::None: break;
    }
    return NOPARITY;
}

BYTE ToStopBits(LineStopBits stopBits)
{
    switch (stopBits) {
    case LineStopBits::OneAndHalf: return ONE5STOPBITS;
    case LineStopBits::Two: return TWOSTOPBITS;
    case LineStopBits::One: break;
    }
    return ONESTOPBIT;
}

// A COM port opened for synchronous (not overlapped) I/O.
class Win32SerialDevice final : public ISerialDevice {
public:
    explicit Win32SerialDevice(HANDLE handle) : m_Handle(handle) {}
    ~Win32SerialDevice() override { CloseHandle(m_Handle); }
    Win32SerialDevice(const Win32SerialDevice&) = delete;
    Win32SerialDevice& operator=(const Win32SerialDevice&) = delete;

    void SetupQueues(uint32_t rxBytes, uint32_t txBytes) override { SetupComm(m_Handle, rxBytes, txBytes); }

    void SetReadsReturnAtOnce() override
    {
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;  // with both totals 0: return at once with what is there
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant = 0;
        timeouts.WriteTotalTimeoutMultiplier = 0;
        timeouts.WriteTotalTimeoutConstant = 0;
        SetCommTimeouts(m_Handle, &timeouts);
    }

    bool ApplySettings(const LineSettings& s) override
    {
        DCB dcb{};
        dcb.DCBlength = s.DCBlength;
        dcb.BaudRate = s.BaudRate;
        dcb.fBinary = s.fBinary;
        dcb.fParity = s.fParity;
        dcb.fOutxCtsFlow = s.fOutxCtsFlow;
        dcb.fOutxDsrFlow = s.fOutxDsrFlow;
        dcb.fDtrControl = DWORD(s.fDtrControl);
        dcb.fDsrSensitivity = s.fDsrSensitivity;
        dcb.fTXContinueOnXoff = s.fTXContinueOnXoff;
        dcb.fOutX = s.fOutX;
        dcb.fInX = s.fInX;
        dcb.fErrorChar = s.fErrorChar;
        dcb.fNull = s.fNull;
        dcb.fRtsControl = DWORD(s.fRtsControl);
        dcb.fAbortOnError = s.fAbortOnError;
        dcb.XonLim = s.XonLim;
        dcb.XoffLim = s.XoffLim;
        dcb.ByteSize = s.ByteSize;
        dcb.Parity = ToParity(s.Parity);
        dcb.StopBits = ToStopBits(s.StopBits);
        dcb.XonChar = char(s.XonChar);
        dcb.XoffChar = char(s.XoffChar);
        dcb.ErrorChar = char(s.ErrorChar);
        dcb.EofChar = char(s.EofChar);
        dcb.EvtChar = char(s.EvtChar);
        return SetCommState(m_Handle, &dcb) != 0;
    }

    void ClearDtr() override { EscapeCommFunction(m_Handle, CLRDTR); }
    void ClearRts() override { EscapeCommFunction(m_Handle, CLRRTS); }

    uint32_t BytesWaiting() override
    {
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(m_Handle, &errors, &status))
            return 0;
        return status.cbInQue;
    }

    uint32_t Read(uint8_t* buffer, uint32_t count) override
    {
        DWORD got = 0;
        if (!ReadFile(m_Handle, buffer, count, &got, nullptr))
            return 0;
        return got;
    }

    uint32_t Write(const uint8_t* buffer, uint32_t count) override
    {
        DWORD written = 0;
        if (!WriteFile(m_Handle, buffer, count, &written, nullptr))
            return 0;
        return written;
    }

    bool PurgeInput() override { return PurgeComm(m_Handle, PURGE_RXCLEAR) != 0; }

private:
    HANDLE m_Handle;
};

}  // namespace

std::unique_ptr<ISerialDevice> SystemSerialDriver::Open(int portNumber)
{
    char path[32];
    std::snprintf(path, sizeof path, "\\\\.\\COM%d", portNumber);
    // No sharing: a port another program holds cannot be opened.
    HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // No cause is told here (Unknown), so the box keeps its one line.
    m_LastFailure = OpenFailure{};
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    return std::make_unique<Win32SerialDevice>(handle);
}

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

    void SetReadsReturnAtOnce() override { SetReadTimeout(0); }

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

    uint32_t BytesWaiting() override { return QueuedBytes() + (m_HasAhead ? 1 : 0); }

    uint32_t Read(uint8_t* buffer, uint32_t count) override
    {
        if (count == 0)
            return 0;
        uint32_t taken = 0;
        if (m_HasAhead) {  // the byte a wait took comes first
            buffer[taken++] = m_Ahead;
            m_HasAhead = false;
            if (count == 1 || QueuedBytes() == 0)
                return taken;
        }
        DWORD got = 0;
        if (!ReadFile(m_Handle, buffer + taken, count - taken, &got, nullptr))
            return taken;
        return taken + got;
    }

    // A synchronous handle has no wait for input with a limit, but a read has:
    // with these time-outs ReadFile returns as soon as one byte is there, or
    // after the constant with none. The byte it takes is held for the next Read.
    void WaitForInput(uint32_t ms) override
    {
        if (ms == 0 || m_HasAhead || QueuedBytes() != 0)
            return;
        SetReadTimeout(ms < MAXDWORD ? ms : MAXDWORD - 1);
        DWORD got = 0;
        if (ReadFile(m_Handle, &m_Ahead, 1, &got, nullptr) && got == 1)
            m_HasAhead = true;
        SetReadTimeout(0);
    }

    uint32_t Write(const uint8_t* buffer, uint32_t count) override
    {
        DWORD written = 0;
        if (!WriteFile(m_Handle, buffer, count, &written, nullptr))
            return 0;
        return written;
    }

    bool Drain(uint32_t limitMs) override
    {
        // FlushFileBuffers would wait without a limit: the queue is watched instead.
        const ULONGLONG end = GetTickCount64() + limitMs;
        for (;;) {
            DWORD errors = 0;
            COMSTAT status{};
            if (!ClearCommError(m_Handle, &errors, &status))
                return false;  // the device has gone
            if (status.cbOutQue == 0)
                return true;
            if (GetTickCount64() >= end)
                return false;
            Sleep(1);
        }
    }

    bool Gone() override
    {
        // A handle whose device was pulled fails every status call from then on; a
        // port that is there never fails this one.
        if (!m_Gone) {
            DWORD errors = 0;
            COMSTAT status{};
            m_Gone = !ClearCommError(m_Handle, &errors, &status);
        }
        return m_Gone;
    }

    bool PurgeInput() override
    {
        m_HasAhead = false;
        return PurgeComm(m_Handle, PURGE_RXCLEAR) != 0;
    }

private:
    // 0: reads return at once with what is there. Otherwise ReadFile returns as
    // soon as a byte is there, or after `waitMs` with none. Writes never time out.
    void SetReadTimeout(DWORD waitMs)
    {
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.ReadTotalTimeoutMultiplier = waitMs == 0 ? 0 : MAXDWORD;
        timeouts.ReadTotalTimeoutConstant = waitMs;
        timeouts.WriteTotalTimeoutMultiplier = 0;
        timeouts.WriteTotalTimeoutConstant = 0;
        SetCommTimeouts(m_Handle, &timeouts);
    }

    // Bytes in the driver's receive queue; clears any pending line error.
    uint32_t QueuedBytes()
    {
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(m_Handle, &errors, &status))
            return 0;
        return status.cbInQue;
    }

    HANDLE m_Handle;
    uint8_t m_Ahead = 0;  // taken from the driver by WaitForInput, not yet read
    bool m_HasAhead = false;
    bool m_Gone = false;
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

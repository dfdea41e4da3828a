#pragma once
#include <cstdint>

// The line settings record, member for member the Win32 DCB that CRS232 fills,
// so every device backend honours exactly the same settings.
enum class LineParity : uint8_t { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };
enum class LineStopBits : uint8_t { One = 0, OneAndHalf = 1, Two = 2 };
enum class LineControl : uint8_t { Disable = 0, Enable = 1, Handshake = 2, Toggle = 3 };

struct LineSettings {
    uint32_t DCBlength = 28;
    uint32_t BaudRate = 9600;
    bool fBinary = true;
    bool fParity = true;
    bool fOutxCtsFlow = false;
    bool fOutxDsrFlow = false;
    LineControl fDtrControl = LineControl::Enable;
    bool fDsrSensitivity = false;
    bool fTXContinueOnXoff = true;
    bool fOutX = false;
    bool fInX = false;
    bool fErrorChar = false;
    bool fNull = false;
    LineControl fRtsControl = LineControl::Enable;
    bool fAbortOnError = false;
    uint16_t XonLim = 100;
    uint16_t XoffLim = 100;
    uint8_t ByteSize = 8;
    LineParity Parity = LineParity::None;
    LineStopBits StopBits = LineStopBits::One;
    uint8_t XonChar = 0x11;
    uint8_t XoffChar = 0x13;
    uint8_t ErrorChar = 0xFF;
    uint8_t EofChar = 0x0D;
    uint8_t EvtChar = 0xFF;
};

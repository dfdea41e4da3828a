#pragma once
#include <cstdint>
#include <vector>

#include "serial/LineSettings.h"

namespace basesim {

// How one side of the line frames its characters.
struct Framing {
    uint32_t baud = 9600;
    uint8_t dataBits = 8;
    LineParity parity = LineParity::None;
    LineStopBits stopBits = LineStopBits::One;

    bool operator==(const Framing& other) const
    {
        return baud == other.baud && dataBits == other.dataBits && parity == other.parity &&
               stopBits == other.stopBits;
    }
    bool operator!=(const Framing& other) const { return !(*this == other); }
};

Framing FramingOf(const LineSettings& settings);
constexpr Framing k8N1(uint32_t baud) { return Framing{baud, 8, LineParity::None, LineStopBits::One}; }

// Bits on the wire for one character: start, data, parity, stop (10 at 8N1).
uint32_t FrameBits(const Framing& framing);
// Wire time of one character in microseconds.
uint64_t FrameMicros(const Framing& framing);

// A character as a receiving UART delivers it.
struct UartChar {
    uint8_t value = 0;
    bool error = false;  // framing or parity error
};

// What a receiver framed as `rx` makes of one character sent as `tx` on an
// otherwise idle line. Equal framing gives the byte back unchanged; otherwise
// the receiver samples the sender's waveform at its own bit rate, which gives
// what a real UART gives: wrong values, framing errors, characters lost or
// split in several. Deterministic.
std::vector<UartChar> Resample(uint8_t value, const Framing& tx, const Framing& rx);

}  // namespace basesim

#include "tools/basesim/Uart.h"

#include <cstddef>

namespace basesim {

Framing FramingOf(const LineSettings& settings)
{
    return Framing{settings.BaudRate, settings.ByteSize, settings.Parity, settings.StopBits};
}

namespace {

uint32_t StopBitCount(const Framing& framing)
{
    return framing.stopBits == LineStopBits::One ? 1 : 2;  // one and a half rounds up
}

uint32_t DataBits(const Framing& framing)
{
    return framing.dataBits >= 5 && framing.dataBits <= 8 ? framing.dataBits : 8;
}

// The parity bit that goes with `data` (dataBits wide).
int ParityBit(const Framing& framing, uint32_t data)
{
    int ones = 0;
    for (uint32_t bit = 0; bit < DataBits(framing); ++bit)
        ones += (data >> bit) & 1;
    switch (framing.parity) {
    case LineParity::Even: return ones & 1;
    case LineParity::Odd: return (ones & 1) ^ 1;
    case LineParity::Mark: return 1;
    case LineParity::Space: return 0;
    case LineParity::None: break;
    }
    return -1;
}

// The sender's waveform: one level per bit slot, idle (1) outside the frame.
struct Waveform {
    std::vector<int> bits;
    uint64_t bitNs;

    int LevelAt(uint64_t ns) const
    {
        const uint64_t slot = ns / bitNs;
        return slot < bits.size() ? bits[slot] : 1;
    }
    uint64_t EndNs() const { return bits.size() * bitNs; }
    // First falling edge (1 then 0) at or after `fromNs`; false when none is left.
    bool NextFallingEdge(uint64_t fromNs, uint64_t& edgeNs) const
    {
        for (std::size_t slot = fromNs / bitNs; slot < bits.size(); ++slot) {
            const int before = slot == 0 ? 1 : bits[slot - 1];
            const uint64_t at = slot * bitNs;
            if (before == 1 && bits[slot] == 0 && at >= fromNs) {
                edgeNs = at;
                return true;
            }
        }
        return false;
    }
};

uint64_t BitNs(uint32_t baud)
{
    return 1000000000ull / (baud ? baud : 1);
}

}  // namespace

uint32_t FrameBits(const Framing& framing)
{
    return 1 + DataBits(framing) + (framing.parity == LineParity::None ? 0 : 1) + StopBitCount(framing);
}

uint64_t FrameMicros(const Framing& framing)
{
    return (uint64_t(FrameBits(framing)) * 1000000ull + framing.baud - 1) / (framing.baud ? framing.baud : 1);
}

std::vector<UartChar> Resample(uint8_t value, const Framing& tx, const Framing& rx)
{
    if (tx == rx)
        return {UartChar{value, false}};

    Waveform wave{{}, BitNs(tx.baud)};
    wave.bits.push_back(0);  // start bit
    for (uint32_t bit = 0; bit < DataBits(tx); ++bit)
        wave.bits.push_back((value >> bit) & 1);
    const int parity = ParityBit(tx, value);
    if (parity >= 0)
        wave.bits.push_back(parity);
    for (uint32_t bit = 0; bit < StopBitCount(tx); ++bit)
        wave.bits.push_back(1);

    const uint64_t rxBit = BitNs(rx.baud);
    std::vector<UartChar> received;
    uint64_t from = 0;
    uint64_t edge = 0;
    while (wave.NextFallingEdge(from, edge)) {
        // A start bit must still be low at its middle, or it was a glitch.
        if (wave.LevelAt(edge + rxBit / 2) != 0) {
            from = edge + rxBit / 2;
            continue;
        }
        uint64_t at = edge + rxBit + rxBit / 2;
        uint32_t data = 0;
        for (uint32_t bit = 0; bit < DataBits(rx); ++bit, at += rxBit)
            data |= uint32_t(wave.LevelAt(at)) << bit;
        bool error = false;
        const int expectedParity = ParityBit(rx, data);
        if (expectedParity >= 0) {
            error = wave.LevelAt(at) != expectedParity;
            at += rxBit;
        }
        if (wave.LevelAt(at) != 1)
            error = true;  // framing error: no stop bit where one belongs
        received.push_back(UartChar{uint8_t(data), error});
        from = at;
        if (from >= wave.EndNs())
            break;
    }
    return received;
}

}  // namespace basesim

#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include "tools/basesim/BaseModel.h"
#include "tools/basesim/Uart.h"

namespace basesim {

// The wire between a host's UART and the simulated Base. It carries each
// character at its sender's framing and hands the receiver what its own UART
// makes of it (see Resample), so bytes sent while the two sides' speeds differ
// arrive garbled. With wire time on, a character takes its frame time (10 bits
// at 8N1) and each direction sends one character at a time. No I/O: the owner
// feeds the host's side and the time (milliseconds of any 32-bit tick count)
// and collects what reaches the host.
class BaseLink {
public:
    enum class Dir { HostToBase, BaseToHost };
    struct WireByte {
        Dir dir;
        uint8_t value;
        uint32_t baud;     // the sender's speed
        uint64_t sentUs;   // link time the character started
    };

    explicit BaseLink(BaseModel& model);

    void SetWireTime(bool on) { m_WireTime = on; }
    bool WireTime() const { return m_WireTime; }

    // Runs everything due by `nowMs`: characters reaching the Base, the Base's
    // timers and answers, characters reaching the host.
    void Advance(uint32_t nowMs);
    // The host's UART framing from `nowMs` on.
    void SetHostFraming(const Framing& framing, uint32_t nowMs);
    const Framing& HostFraming() const { return m_HostFraming; }
    void HostSend(const uint8_t* data, size_t count, uint32_t nowMs);
    // Characters that reached the host since the last call.
    std::vector<uint8_t> TakeHostBytes();
    // Puts bytes on the line as if the Base had sent them, `delayMs` from now.
    void BaseSend(const std::vector<uint8_t>& bytes, uint32_t nowMs, uint32_t delayMs = 0);
    void PressReset(uint32_t nowMs);

    // The Base closed its end: nothing more passes either way.
    bool Closed() const { return m_Model.State() == BaseState::LineClosed; }

    BaseModel& Model() { return m_Model; }
    const std::vector<WireByte>& Transcript() const { return m_Transcript; }
    // Just the bytes one way, with their sender's speed.
    std::vector<WireByte> Sent(Dir dir) const;
    // Milliseconds since the link started (monotonic, no wrap).
    uint64_t NowMs() const { return m_NowUs / 1000; }

private:
    struct InFlight {
        uint64_t arriveUs;
        uint8_t value;
        Framing framing;
    };
    struct Scripted {
        uint64_t dueUs;
        uint8_t value;
    };
    void Sync(uint32_t nowMs);
    void RunUntil(uint64_t untilUs);
    void Transmit(Dir dir, uint8_t value, const Framing& framing, uint64_t atUs);

    BaseModel& m_Model;
    bool m_WireTime = false;
    bool m_Started = false;
    uint32_t m_LastTick = 0;
    uint64_t m_NowUs = 0;
    uint64_t m_EventUs = 0;  // time of the latest event run
    Framing m_HostFraming = k8N1(9600);
    uint64_t m_HostTxFreeUs = 0;
    uint64_t m_BaseTxFreeUs = 0;
    std::deque<InFlight> m_ToBase;
    std::deque<InFlight> m_ToHost;
    std::deque<Scripted> m_Scripted;
    std::vector<uint8_t> m_HostReceived;
    std::vector<WireByte> m_Transcript;
};

}  // namespace basesim

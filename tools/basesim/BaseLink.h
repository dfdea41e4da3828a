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
// at 8N1) and each direction sends one character at a time. With line pacing
// the host's characters are also taken no faster than its UART would send them:
// the owner asks how many are due (HostCharsDue) and leaves the rest in the
// host's transmit queue, as a UART leaves them in its own. No I/O: the owner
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

    // A monotonic microsecond count: for an owner with a finer clock than the
    // millisecond tick, so that characters reach either side within microseconds
    // of their time. Each calls below taking a time takes one or the other; a link
    // is driven by one kind of time only.
    struct Micros {
        uint64_t us;
    };

    explicit BaseLink(BaseModel& model);

    void SetWireTime(bool on) { m_WireTime = on; }
    bool WireTime() const { return m_WireTime; }
    // Line pacing on (implies wire time): see HostCharsDue.
    void SetLinePaced(bool on);
    bool LinePaced() const { return m_LinePaced; }

    // Line pacing: how many characters waiting in the host's transmit queue its
    // UART has started by `nowMs`, at the host's framing. They go back to back:
    // the first when the line was free and the queue was found holding it, each
    // next one when the one before has left. Call it only while the queue holds
    // characters; take at most that many and give them to HostSend.
    size_t HostCharsDue(uint32_t nowMs);
    size_t HostCharsDue(Micros now);
    // Line pacing: the host's transmit queue has run dry; its next character
    // starts when the queue is next found holding one.
    void HostQueueEmpty() { m_HostQueued = false; }
    // Line pacing: link milliseconds until the host's next character may start
    // (0 when it may start now).
    uint32_t MsUntilHostCharDue() const;

    // Runs everything due by `nowMs`: characters reaching the Base, the Base's
    // timers and answers, characters reaching the host.
    void Advance(uint32_t nowMs);
    void Advance(Micros now);
    // The host's UART framing from `nowMs` on.
    void SetHostFraming(const Framing& framing, uint32_t nowMs);
    void SetHostFraming(const Framing& framing, Micros now);
    const Framing& HostFraming() const { return m_HostFraming; }
    void HostSend(const uint8_t* data, size_t count, uint32_t nowMs);
    void HostSend(const uint8_t* data, size_t count, Micros now);
    // Characters that reached the host since the last call.
    std::vector<uint8_t> TakeHostBytes();
    // Puts bytes on the line as if the Base had sent them, `delayMs` from now.
    void BaseSend(const std::vector<uint8_t>& bytes, uint32_t nowMs, uint32_t delayMs = 0);
    void PressReset(uint32_t nowMs);
    void PressReset(Micros now);
    // Link time of the next thing due (a character reaching either side, the Base's
    // own timers and answers, with line pacing the host's next character);
    // UINT64_MAX when nothing is. Compare with NowUs.
    uint64_t NextDueUs() const;

    // The Base closed its end: nothing more passes either way.
    bool Closed() const { return m_Model.State() == BaseState::LineClosed; }

    BaseModel& Model() { return m_Model; }
    const std::vector<WireByte>& Transcript() const { return m_Transcript; }
    // Just the bytes one way, with their sender's speed.
    std::vector<WireByte> Sent(Dir dir) const;
    // Milliseconds since the link started (monotonic, no wrap).
    uint64_t NowMs() const { return m_NowUs / 1000; }
    uint64_t NowUs() const { return m_NowUs; }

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
    void Sync(Micros now);
    void SendNow(const uint8_t* data, size_t count);
    size_t HostCharsDueNow();
    void RunUntil(uint64_t untilUs);
    void Transmit(Dir dir, uint8_t value, const Framing& framing, uint64_t atUs);
    void TransmitPaced(uint8_t value);
    uint64_t HostFrameNanos() const;

    BaseModel& m_Model;
    bool m_WireTime = false;
    bool m_Started = false;
    uint32_t m_LastTick = 0;
    uint64_t m_LastMicros = 0;
    uint64_t m_NowUs = 0;
    uint64_t m_EventUs = 0;  // time of the latest event run
    Framing m_HostFraming = k8N1(9600);
    uint64_t m_HostTxFreeUs = 0;
    bool m_LinePaced = false;
    // Line pacing, in nanoseconds of link time so that a frame of 260.4 us does
    // not round up on every character: when the host's UART may start its next
    // character, and whether its queue held more when last looked at.
    uint64_t m_HostNextNs = 0;
    bool m_HostQueued = false;
    uint64_t m_BaseTxFreeUs = 0;
    std::deque<InFlight> m_ToBase;
    std::deque<InFlight> m_ToHost;
    std::deque<Scripted> m_Scripted;
    std::vector<uint8_t> m_HostReceived;
    std::vector<WireByte> m_Transcript;
};

}  // namespace basesim

/*
 * Moves characters between a host and a simulated Base on one link clock, m_NowUs, which starts at
 * 0 with the first call that passes a time. Sending, a reset and a framing change first bring that
 * clock up to date and run what is due, so they leave earlier events untouched. Transmit and
 * TransmitPaced queue characters with arrival times; RunUntil alone delivers them, in time order,
 * and lets the model's answers out. What reaches the host collects in m_HostReceived until
 * TakeHostBytes.
 */
#include "tools/basesim/BaseLink.h"

#include <algorithm>

namespace basesim {

BaseLink::BaseLink(BaseModel& model) : m_Model(model) {}

// Ticks 0xFFFFFFF0 and then 0x00000010 add 32 ms. A tick lower than the last without a wrap would
// count as nearly 2^32 ms forward, so the owner's ticks must not step back.
void BaseLink::Sync(uint32_t nowMs)
{
    if (!m_Started) {
        m_Started = true;
        m_LastTick = nowMs;
    }
    // Unsigned difference: a wrap of the tick count is no jump in link time.
    m_NowUs += uint64_t(uint32_t(nowMs - m_LastTick)) * 1000u;
    m_LastTick = nowMs;
}

void BaseLink::Sync(Micros now)
{
    // m_Started is shared with the tick version but the last values are not: on a link begun with
    // ticks, the first Micros value would be added whole, as time passed since 0.
    if (!m_Started) {
        m_Started = true;
        m_LastMicros = now.us;
    }
    m_NowUs += now.us - m_LastMicros;
    m_LastMicros = now.us;
}

void BaseLink::Advance(uint32_t nowMs)
{
    Sync(nowMs);
    RunUntil(m_NowUs);
}

void BaseLink::Advance(Micros now)
{
    Sync(now);
    RunUntil(m_NowUs);
}

uint64_t BaseLink::NextDueUs() const
{
    uint64_t next = UINT64_MAX;
    if (!m_ToBase.empty())
        next = std::min(next, m_ToBase.front().arriveUs);
    if (!m_ToHost.empty())
        next = std::min(next, m_ToHost.front().arriveUs);
    if (!m_Scripted.empty())
        next = std::min(next, m_Scripted.front().dueUs);
    const uint64_t modelMs = m_Model.NextEventMs();
    // UINT64_MAX means no event; multiplied by 1000 it would wrap and could look like a real time.
    if (modelMs != UINT64_MAX)
        next = std::min(next, modelMs * 1000u);
    // Without queued characters m_HostNextNs only tells when the line falls free, which is no
    // event.
    if (m_LinePaced && m_HostQueued)
        next = std::min(next, m_HostNextNs / 1000u);
    return next;
}

void BaseLink::Transmit(Dir dir, uint8_t value, const Framing& framing, uint64_t atUs)
{
    // Each direction has its own free time, so host and Base can send at once. With wire time, two
    // bytes given at the same moment start one frame apart.
    uint64_t& freeUs = dir == Dir::HostToBase ? m_HostTxFreeUs : m_BaseTxFreeUs;
    const uint64_t start = m_WireTime ? std::max(atUs, freeUs) : atUs;
    const uint64_t arrive = m_WireTime ? start + FrameMicros(framing) : start;
    freeUs = arrive;
    m_Transcript.push_back(WireByte{dir, value, framing.baud, start});
    (dir == Dir::HostToBase ? m_ToBase : m_ToHost).push_back(InFlight{arrive, value, framing});
}

void BaseLink::SetLinePaced(bool on)
{
    m_LinePaced = on;
    // Turning pacing off again leaves wire time on.
    if (on)
        m_WireTime = true;
}

uint64_t BaseLink::HostFrameNanos() const
{
    // A speed without a value paces nothing: its characters arrive garbled anyway.
    const uint32_t baud = m_HostFraming.baud;
    // Not 0, because HostCharsDueNow divides by this.
    if (baud == 0)
        return 1;
    // Adding half the divisor rounds to the nearest nanosecond: 10 bits at 38400 baud give 260417.
    return (uint64_t(FrameBits(m_HostFraming)) * 1000000000ull + baud / 2) / baud;
}

size_t BaseLink::HostCharsDue(uint32_t nowMs)
{
    Sync(nowMs);
    return HostCharsDueNow();
}

size_t BaseLink::HostCharsDue(Micros now)
{
    Sync(now);
    return HostCharsDueNow();
}

size_t BaseLink::HostCharsDueNow()
{
    const uint64_t nowNs = m_NowUs * 1000u;
    // Found holding characters after it had run dry: the first starts now, or
    // when the character still on the line has left.
    if (!m_HostQueued) {
        m_HostNextNs = std::max(m_HostNextNs, nowNs);
        m_HostQueued = true;
    }
    if (m_HostNextNs > nowNs)
        return 0;
    // The 1 is the character starting at m_HostNextNs itself. At 9600 baud 8N1 from 0, with 3 ms
    // gone: 1 + 3000000 / 1041667 = 3, started at about 0, 1.04 and 2.08 ms.
    return size_t(1 + (nowNs - m_HostNextNs) / HostFrameNanos());
}

uint32_t BaseLink::MsUntilHostCharDue() const
{
    const uint64_t nowNs = m_NowUs * 1000u;
    if (!m_HostQueued || m_HostNextNs <= nowNs)
        return 0;
    // Rounded up, so 41667 ns left gives 1 ms; a 0 would tell the owner to send too early.
    return uint32_t((m_HostNextNs - nowNs + 999999u) / 1000000u);
}

void BaseLink::TransmitPaced(uint8_t value)
{
    if (!m_HostQueued) {  // handed over without asking: it starts now
        m_HostNextNs = std::max(m_HostNextNs, m_NowUs * 1000u);
        m_HostQueued = true;
    }
    const uint64_t startNs = m_HostNextNs;
    m_HostNextNs += HostFrameNanos();
    // Kept in step so that Transmit, if pacing is turned off, still starts after the last paced
    // character.
    m_HostTxFreeUs = m_HostNextNs / 1000u;
    m_Transcript.push_back(WireByte{Dir::HostToBase, value, m_HostFraming.baud, startNs / 1000u});
    m_ToBase.push_back(InFlight{m_HostNextNs / 1000u, value, m_HostFraming});
}

void BaseLink::RunUntil(uint64_t untilUs)
{
    for (;;) {
        // Tested before every event, since the one just run may have closed the line. Bytes
        // already in m_HostReceived stay there for the owner.
        if (Closed()) {
            m_ToBase.clear();
            m_ToHost.clear();
            m_Scripted.clear();
            return;
        }
        // The earliest event that is due; ties go host, then Base, then arrivals at the host.
        uint64_t best = UINT64_MAX;
        int kind = -1;
        if (!m_ToBase.empty() && m_ToBase.front().arriveUs < best) {
            best = m_ToBase.front().arriveUs;
            kind = 0;
        }
        const uint64_t modelMs = m_Model.NextEventMs();
        if (modelMs != UINT64_MAX && modelMs * 1000u < best) {
            best = modelMs * 1000u;
            kind = 1;
        }
        if (!m_Scripted.empty() && m_Scripted.front().dueUs < best) {
            best = m_Scripted.front().dueUs;
            kind = 2;
        }
        if (!m_ToHost.empty() && m_ToHost.front().arriveUs < best) {
            best = m_ToHost.front().arriveUs;
            kind = 3;
        }
        if (kind < 0 || best > untilUs)
            return;
        // Events run in time order; an answer never leaves before what it answers.
        if (best < m_EventUs)
            best = m_EventUs;
        // The model works in whole milliseconds: a character arriving at 1041 us is received at 1
        // ms, and its undelayed answer is due at 1000 us. Raised to 1041, it cannot go out earlier
        // than the question.
        m_EventUs = best;

        switch (kind) {
        case 0: {
            // The Base's framing is read on arrival, not on sending, so a speed change caused by
            // an earlier character already applies to this one.
            const InFlight c = m_ToBase.front();
            m_ToBase.pop_front();
            for (const UartChar& heard : Resample(c.value, c.framing, m_Model.LineFraming()))
                m_Model.Receive(heard, c.arriveUs / 1000u);
            break;
        }
        case 1: {
            // Advance comes first: a reset that falls due here starts the boot loader, which
            // empties the old answers before TakeDue looks at them.
            m_Model.Advance(best / 1000u);
            uint8_t byte = 0;
            while (m_Model.TakeDue(best / 1000u, byte))
                Transmit(Dir::BaseToHost, byte, m_Model.LineFraming(), best);
            break;
        }
        case 2: {
            const Scripted s = m_Scripted.front();
            m_Scripted.pop_front();
            Transmit(Dir::BaseToHost, s.value, m_Model.LineFraming(), s.dueUs);
            break;
        }
        case 3: {
            const InFlight c = m_ToHost.front();
            m_ToHost.pop_front();
            // The host's UART keeps characters with line errors (no error replacement).
            for (const UartChar& got : Resample(c.value, c.framing, m_HostFraming))
                m_HostReceived.push_back(got.value);
            break;
        }
        }
    }
}

void BaseLink::SetHostFraming(const Framing& framing, uint32_t nowMs)
{
    // Characters that have arrived by now are still read at the old framing.
    Advance(nowMs);
    m_HostFraming = framing;
}

void BaseLink::SetHostFraming(const Framing& framing, Micros now)
{
    Advance(now);
    m_HostFraming = framing;
}

void BaseLink::HostSend(const uint8_t* data, size_t count, uint32_t nowMs)
{
    Advance(nowMs);
    SendNow(data, count);
}

void BaseLink::HostSend(const uint8_t* data, size_t count, Micros now)
{
    Advance(now);
    SendNow(data, count);
}

void BaseLink::SendNow(const uint8_t* data, size_t count)
{
    if (Closed())
        return;
    for (size_t i = 0; i < count; ++i) {
        if (m_LinePaced)
            TransmitPaced(data[i]);
        else
            Transmit(Dir::HostToBase, data[i], m_HostFraming, m_NowUs);
    }
    // Without wire time the characters arrive at once, so an undelayed answer can be ready for
    // TakeHostBytes when HostSend returns.
    RunUntil(m_NowUs);
}

std::vector<uint8_t> BaseLink::TakeHostBytes()
{
    std::vector<uint8_t> taken;
    taken.swap(m_HostReceived);
    return taken;
}

void BaseLink::BaseSend(const std::vector<uint8_t>& bytes, uint32_t nowMs, uint32_t delayMs)
{
    Advance(nowMs);
    // The bytes share one due time; their framing is the Base's at the moment they leave, not now.
    for (const uint8_t b : bytes)
        m_Scripted.push_back(Scripted{m_NowUs + uint64_t(delayMs) * 1000u, b});
    RunUntil(m_NowUs);
}

void BaseLink::PressReset(uint32_t nowMs)
{
    Advance(nowMs);
    // The model gets link time, not the caller's tick, because its due times are compared with
    // m_NowUs.
    m_Model.PressReset(NowMs());
    RunUntil(m_NowUs);
}

void BaseLink::PressReset(Micros now)
{
    Advance(now);
    m_Model.PressReset(NowMs());
    RunUntil(m_NowUs);
}

std::vector<BaseLink::WireByte> BaseLink::Sent(Dir dir) const
{
    std::vector<WireByte> out;
    for (const WireByte& w : m_Transcript)
        if (w.dir == dir)
            out.push_back(w);
    return out;
}

}  // namespace basesim

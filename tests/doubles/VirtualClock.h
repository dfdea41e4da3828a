#pragma once
#include <cstdint>
#include <vector>

#include "serial/Clock.h"

// Virtual time for behaviour tests: every reading of the tick count costs
// `readCostMs` of virtual time, so spin loops advance the clock by themselves.
class VirtualClock : public IClock {
public:
    explicit VirtualClock(uint32_t start = 0, uint32_t readCostMs = 1) : m_now(start), m_readCost(readCostMs) {}

    uint32_t GetTickCount() override
    {
        const uint32_t reading = m_now;
        m_now += m_readCost;
        return reading;
    }
    void Pause(uint32_t ms) override
    {
        pauses.push_back(ms);
        m_now += ms;
    }

    uint32_t Now() const { return m_now; }
    void Advance(uint32_t ms) { m_now += ms; }
    void Set(uint32_t now) { m_now = now; }

    std::vector<uint32_t> pauses;

private:
    uint32_t m_now;
    uint32_t m_readCost;
};

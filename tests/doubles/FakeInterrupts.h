#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "ui/terminal/Interrupts.h"

// Ctrl-C on demand: Fire delivers one to the program's callback on a thread of
// its own, as the platforms do, and returns once the callback has. Stop waits
// for a delivery under way.
class FakeInterrupts final : public IInterrupts {
public:
    void Start(std::function<void(StopRequest)> onInterrupt) override
    {
        std::lock_guard<std::mutex> lock(m_Delivering);
        m_OnInterrupt = std::move(onInterrupt);
        ++starts;
    }
    void Stop() override
    {
        std::lock_guard<std::mutex> lock(m_Delivering);
        m_OnInterrupt = nullptr;
        ++stops;
    }

    // False when the program was not listening (before Start or after Stop).
    bool Fire(StopRequest request = StopRequest::Interrupt)
    {
        std::lock_guard<std::mutex> lock(m_Delivering);
        if (!m_OnInterrupt)
            return false;
        std::thread delivery(m_OnInterrupt, request);
        delivery.join();
        ++fired;
        return true;
    }

    // Read from the test's thread while the program runs on others.
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<int> fired{0};

private:
    std::mutex m_Delivering;
    std::function<void(StopRequest)> m_OnInterrupt;
};

#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/doubles/FakeDialogHost.h"
#include "tests/doubles/VirtualClock.h"
#include "ui/CVELT_UpdateDlg.h"

constexpr unsigned kMsgTimer = 0x0113;  // WM_TIMER

// The update dialog's message loop on virtual time, with the real loop's order:
// posted messages first, a timer message only when nothing is posted, at most
// one timer message pending however late the loop is. Message boxes and the
// transfer's per-page pump run this loop too (re-entrantly), as modal loops do.
class FakeMessageLoop {
public:
    enum class Where { Loop, MessageBox, Pump };
    // One timer message delivered, and whether its handler did anything visible:
    // a host call, a posted message or a byte on the line.
    struct TickRecord {
        Where where;
        uint32_t at;
        bool acted;
    };

    FakeMessageLoop(FakeDialogHost& host, VirtualClock& clock) : m_Host(host), m_Clock(clock) {}

    // Routes the host's dispatching, timer, pump and message boxes through this loop.
    void Attach(CVELT_UpdateDlg& dlg)
    {
        m_Dlg = &dlg;
        m_Host.dispatch = [this](unsigned message) { Dispatch(message); };
        m_Host.onStartTimer = [this](unsigned id, unsigned periodMs) {
            m_TimerId = id;
            m_PeriodMs = periodMs;
            m_DueAt = m_Clock.Now() + periodMs;
        };
        m_Host.onPump = [this] { PumpOne(Where::Pump); };
        m_Host.onMessageBox = [this](const FakeDialogHost::Box&) { ModalLoop(); };
    }

    // Counts the bytes the program has sent on the line, so a tick that sends is seen.
    std::function<size_t()> wireBytes;

    // Ticks each message box lets through while the user reads it.
    int ticksPerBox = 1;
    // Stress: every pumped message is preceded by a timer message, due or not.
    bool tickOnEveryPump = false;

    std::vector<TickRecord> ticks;
    int paints = 0;
    int appMessages = 0;

    void Dispatch(unsigned message)
    {
        if (message == kMsgTimer)
            DeliverTick(Where::Loop);
        else if (message == kMsgPaint)
            ++paints;
        else {
            ++appMessages;
            m_Dlg->OnAppMessage(message);
        }
    }

    bool TimerRunning() const { return m_Host.timerRunning; }
    bool TimerDue() const { return TimerRunning() && int32_t(m_Clock.Now() - m_DueAt) >= 0; }

    // Posted messages until the queue is empty.
    void RunPosted()
    {
        while (!m_Host.posted.empty()) {
            const unsigned message = m_Host.posted.front();
            m_Host.posted.pop_front();
            Dispatch(message);
        }
    }

    // Waits for the next timer message and delivers it, then what it posted.
    void Tick()
    {
        RunPosted();
        if (!TimerRunning())
            return;
        if (int32_t(m_Clock.Now() - m_DueAt) < 0)
            m_Clock.Set(m_DueAt);
        DeliverTick(Where::Loop);
        RunPosted();
    }
    void Ticks(int count)
    {
        for (int i = 0; i < count; ++i)
            Tick();
    }
    // Ticks until `done` holds, at most `limit` ticks; true when it held.
    bool TickUntil(const std::function<bool()>& done, int limit = 200)
    {
        for (int i = 0; i < limit && !done(); ++i)
            Tick();
        return done();
    }

    // A timer message delivered straight away, as if it had been queued.
    void DeliverTick(Where where)
    {
        const size_t callsBefore = m_Host.calls.size();
        const size_t postedBefore = m_Host.posted.size();
        const size_t bytesBefore = wireBytes ? wireBytes() : 0;
        const uint32_t at = m_Clock.Now();
        // A timer re-arms from its due time; missed periods collapse into this one message.
        do
            m_DueAt += m_PeriodMs;
        while (m_PeriodMs != 0 && int32_t(m_Clock.Now() - m_DueAt) >= 0);
        m_Dlg->OnTimer(m_TimerId);
        const bool acted = m_Host.calls.size() != callsBefore || m_Host.posted.size() != postedBefore ||
                           (wireBytes && wireBytes() != bytesBefore);
        ticks.push_back({where, at, acted});
    }

    // One message as the platform's PumpMessage takes it: the first posted one,
    // else the timer's (waiting for it when it is not yet due).
    void PumpOne(Where where)
    {
        if (tickOnEveryPump && TimerRunning())
            DeliverTick(where);
        if (!m_Host.posted.empty()) {
            const unsigned message = m_Host.posted.front();
            m_Host.posted.pop_front();
            Dispatch(message);
            return;
        }
        if (!TimerRunning())
            return;
        if (int32_t(m_Clock.Now() - m_DueAt) < 0)
            m_Clock.Set(m_DueAt);
        DeliverTick(where);
    }

    // What runs while a message box is up: everything posted, and the ticks
    // that fall due while the user reads it.
    void ModalLoop()
    {
        RunPosted();
        for (int i = 0; i < ticksPerBox && TimerRunning(); ++i) {
            if (int32_t(m_Clock.Now() - m_DueAt) < 0)
                m_Clock.Set(m_DueAt);
            DeliverTick(Where::MessageBox);
            RunPosted();
        }
    }

    int TicksIn(Where where) const
    {
        int n = 0;
        for (const TickRecord& t : ticks)
            n += t.where == where;
        return n;
    }
    int ActiveTicksIn(Where where) const
    {
        int n = 0;
        for (const TickRecord& t : ticks)
            n += t.where == where && t.acted;
        return n;
    }

private:
    FakeDialogHost& m_Host;
    VirtualClock& m_Clock;
    CVELT_UpdateDlg* m_Dlg = nullptr;
    unsigned m_TimerId = 0;
    unsigned m_PeriodMs = 0;
    uint32_t m_DueAt = 0;
};

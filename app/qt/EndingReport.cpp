/*
 * Turns the events of an update run into one sentence on the Base's fate and a matching exit code.
 * The event handlers only move a phase and store numbers; Line and ExitCode read that state
 * without changing it, so they can be asked wherever a run was cut off. The state outlives a run,
 * so the handlers also have to clear what an earlier one left.
 */
#include "app/qt/EndingReport.h"

#include <csignal>
#include <cstdio>

void EndingReport::BootLoaderStarted()
{
    m_phase = Phase::Transfer;
    m_transferred = true;
    // If the previous run stopped at page 12 of 40, keeping the 12 would make an end before this
    // run's first page read as half-written.
    m_page = 0;
    m_pages = 0;
}

void EndingReport::PageOnItsWay(int page, int pages)
{
    m_page = page;
    m_pages = pages;
}

void EndingReport::Finished(const RunEnd& end)
{
    // Tested before the phase becomes Ended below: a run that ends without a transfer must drop
    // the flag an earlier run set, or Line would report a failed transfer instead of an unchanged
    // Base.
    if (m_phase != Phase::Transfer)
        m_transferred = false;
    m_phase = Phase::Ended;
    m_end = end;
}

std::string EndingReport::Line(const std::string& cause) const
{
    char fate[200];
    switch (m_phase) {
    case Phase::None:
        std::snprintf(fate, sizeof fate, "no update was under way: the Base was not changed");
        break;
    case Phase::Opened:
    case Phase::Waiting:
        std::snprintf(fate, sizeof fate, "the update waiting for the reset was cancelled: the Base was not changed");
        break;
    case Phase::Transfer:
        // No page has left before the first one is on its way: nothing can be half-written.
        if (m_page == 0)
            std::snprintf(fate, sizeof fate,
                          "the update was cut short before any page was sent: the Base waits in its boot loader "
                          "for another update");
        else
            std::snprintf(fate, sizeof fate,
                          "the transfer could not be finished (page %d of %d on its way): "
                          "the Base may be half-written and needs another update",
                          m_page, m_pages);
        break;
    case Phase::Ended:
        if (m_end.outcome == RunOutcome::Updated)
            std::snprintf(fate, sizeof fate, "the Base was updated (%d pages)", m_end.pages);
        else if (m_transferred && m_page == 0)
            std::snprintf(fate, sizeof fate,
                          "the update failed (%s) before any page was sent: the Base waits in its boot loader for "
                          "another update",
                          OutcomeName(m_end.outcome));
        else if (m_transferred)
            std::snprintf(fate, sizeof fate,
                          "the update failed (%s) after %d of %d pages: "
                          "the Base may be half-written and needs another update",
                          OutcomeName(m_end.outcome), m_end.pagesAccepted, m_end.pages);
        else
            std::snprintf(fate, sizeof fate, "the update did not start (%s): the Base was not changed",
                          OutcomeName(m_end.outcome));
        break;
    }
    return cause + "; " + fate + ".";
}

int EndingReport::ExitCode(int failure) const
{
    // An earlier success stops counting as soon as a new run's event moves the phase off Ended.
    return m_phase == Phase::Ended && m_end.outcome == RunOutcome::Updated ? 0 : failure;
}

std::string SignalName(int number)
{
    switch (number) {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    default: return "signal " + std::to_string(number);
    }
}

/*
 * Writes each event as finished lines that are never redrawn, for output that may be a log or a
 * pipe. Show first drops what -q silences, then prints by stage; boxes and results pass through
 * m_Outcomes, which may hold a box back and later supplies the result's line. Failures go to
 * standard error and the rest to standard output. Summary closes with the contact text, if any,
 * and the table.
 */
#include "ui/terminal/PlainOutput.h"

namespace {

// The tenth of the pages that `done` pages sent make.
int TenthOf(int done, int pages)
{
    // Whole tenths, rounded down: 5 of 48 pages give 50 / 48 = 1. With no pages known it is 0,
    // which avoids a division by zero.
    return pages > 0 ? done * 10 / pages : 0;
}

}  // namespace

void PlainOutput::Write(const OutcomeLines::Line& line)
{
    // An empty line is skipped, so callers may pass one that was never filled in.
    if (!line.text.empty())
        line.failure ? m_Console.Err(line.text) : m_Console.Out(line.text);
}

void PlainOutput::Show(const FlashEvent& event, const ProgressBoard& board, uint32_t now)
{
    const bool quiet = m_Outcomes.Style().quiet;
    // -q: the stages and the tenths of the pages go; outcomes and failures stay.
    if (quiet && event.stage != Stage::Message && event.stage != Stage::Result &&
        !(event.stage == Stage::Notice && event.failure))
        return;
    const std::string prefix = flashtext::PortPrefix(event.port) + m_Outcomes.Since(board, event.port, now);
    switch (event.stage) {
    case Stage::Start:
    case Stage::WakeUp:
    case Stage::Reset:
    case Stage::Transfer:
        m_Console.Out(prefix + flashtext::StageText(event) + "\n");
        break;
    case Stage::Page: {
        // The first page, then each page that takes the share already sent past
        // another tenth (pages come one by one, from 1).
        const int done = event.page - 1;
        // With 48 pages, page 6 is printed: 5 sent make tenth 1 where 4 made 0, and the line says
        // 10% sent.
        if (done == 0 || TenthOf(done, event.pages) != TenthOf(done - 1, event.pages))
            m_Console.Out(prefix + "page " + std::to_string(event.page) + " of " + std::to_string(event.pages) +
                          " (" + std::to_string(event.pages > 0 ? done * 100 / event.pages : 0) + "% sent)\n");
        break;
    }
    case Stage::Message: {
        OutcomeLines::Line earlier;
        const bool held = m_Outcomes.Hold(event, earlier);
        // Written before the new box, held or not, so that the boxes keep their order.
        Write(earlier);
        if (held)
            break;
        const std::string text = flashtext::Box(event.port, event.caption, event.message);
        event.failure ? m_Console.Err(text) : m_Console.Out(text);
        break;
    }
    case Stage::Notice: {
        const std::string text = prefix + event.message + "\n";
        event.failure ? m_Console.Err(text) : m_Console.Out(text);
        break;
    }
    case Stage::Result:
        Write(m_Outcomes.Outcome(event));
        if (m_Outcomes.Bell())
            m_Console.Out("\a");
        break;
    case Stage::Next:
        m_Console.Out(prefix + event.message + " (so far: " + std::to_string(event.updated) + " updated, " +
                      std::to_string(event.failed) + " failed)\n");
        break;
    // The table from Summary shows these rows, so the event itself prints nothing.
    case Stage::Summary:
        break;
    }
}

void PlainOutput::Summary(const std::vector<SummaryRow>& rows, bool tally)
{
    const std::string contact = m_Outcomes.Contact();
    if (!contact.empty())
        m_Console.Err(contact);
    m_Console.Out(flashtext::Table(rows, tally));
}

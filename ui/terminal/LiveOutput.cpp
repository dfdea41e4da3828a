#include "ui/terminal/LiveOutput.h"

#include <cstdio>

#include "bootloader/Protocol.h"

std::string LiveOutput::Line(const std::string& port, const PortProgress& progress, uint32_t now)
{
    using flashtext::Duration;
    std::string line = flashtext::Padded(port, 6) + "  ";
    switch (progress.stage) {
    case Stage::Page:
        if (progress.pages > 0) {
            constexpr int kBarWidth = 20;
            const int done = progress.page - 1;
            const int filled = done * kBarWidth / progress.pages;
            char text[160];
            std::snprintf(text, sizeof text, "page %3d of %3d [%s%s] ", progress.page, progress.pages,
                          std::string(size_t(filled), '#').c_str(),
                          std::string(size_t(kBarWidth - filled), '.').c_str());
            line += text;
            const uint32_t spent = now - progress.transferSince;
            if (done > 0 && spent > 0) {
                const double bytesPerSecond = double(done) * protocol::kPageFrameBytes * 1000.0 / spent;
                const uint32_t left = uint32_t(double(spent) / done * (progress.pages - done));
                std::snprintf(text, sizeof text, "%6.0f B/s  %s left", bytesPerSecond, Duration(left).c_str());
                line += text;
            }
            return line;
        }
        break;
    case Stage::Reset:
        return line + "waiting " + Duration(now - progress.stageSince) + "  " + progress.note;
    case Stage::WakeUp:
        return line + "asking the Base to start its boot loader";
    case Stage::Transfer:
        return line + progress.note;
    case Stage::Result:
        line += progress.result ? OutcomeName(*progress.result) : "-";
        if (progress.pages > 0)
            line += "  " + std::to_string(progress.page) + " of " + std::to_string(progress.pages) + " pages";
        return line + "  " + Duration(progress.elapsedMs);
    case Stage::Next:
        return line + "next Base? (" + std::to_string(progress.updated) + " updated, " +
               std::to_string(progress.failed) + " failed; waiting " + Duration(now - progress.stageSince) + ")";
    default:
        break;
    }
    return line + "starting";
}

void LiveOutput::Print(const OutcomeLines::Line& line)
{
    if (line.text.empty())
        return;
    Erase();
    line.failure ? m_Console.Err(line.text) : m_Console.Out(line.text);
}

void LiveOutput::Show(const FlashEvent& event, const ProgressBoard& board, uint32_t now)
{
    const std::string prefix = flashtext::PortPrefix(event.port);
    switch (event.stage) {
    case Stage::Message: {
        OutcomeLines::Line earlier;
        const bool held = m_Outcomes.Hold(event, earlier);
        Print(earlier);
        if (!held)
            Print({flashtext::Box(event.port, event.caption, event.message), event.failure});
        break;
    }
    case Stage::Notice:
        Print({prefix + event.message + "\n", event.failure});
        break;
    case Stage::Result: {
        OutcomeLines::Line line = m_Outcomes.Outcome(event);
        // The block's own line says as much unless the line is numbered or has a cause.
        if (m_Outcomes.Style().repeat || m_Outcomes.Style().verbose || line.failure)
            Print(line);
        if (m_Outcomes.Bell())
            m_Console.Out("\a");
        break;
    }
    case Stage::Page:
    case Stage::Next:
    case Stage::Summary:
        break;  // the block shows them
    default:
        // -v: each stage once, with its time, above the block.
        if (m_Outcomes.Style().verbose && event.elapsedMs == 0)
            Print({prefix + m_Outcomes.Since(board, event.port, now) + flashtext::StageText(event) + "\n", false});
        break;
    }
    Draw(board, now);
}

void LiveOutput::Erase()
{
    if (m_Lines == 0)
        return;
    // Up to the block's first line, clearing from there to the end of the screen.
    m_Console.Out("\r\x1b[" + std::to_string(m_Lines) + "A\x1b[J");
    m_Lines = 0;
}

void LiveOutput::Draw(const ProgressBoard& board, uint32_t now)
{
    const int columns = m_Console.Columns();
    const size_t width = columns > 1 ? size_t(columns - 1) : 79;  // never wraps, so the count of lines holds
    // Written over the block in place, line by line, so that it does not flicker.
    std::string block = m_Lines > 0 ? "\r\x1b[" + std::to_string(m_Lines) + "A" : std::string();
    for (const std::string& port : board.Ports()) {
        std::string line = Line(port, board.Of(port), now);
        if (line.size() > width)
            line.resize(width);
        block += "\x1b[2K" + line + "\n";
    }
    m_Console.Out(block);
    m_Lines = board.Ports().size();
}

void LiveOutput::Summary(const std::vector<SummaryRow>& rows, bool tally)
{
    // The loop's block shows only the wait for a next Base that will not come:
    // the numbered lines and the table say it all.
    if (tally)
        Erase();
    const std::string contact = m_Outcomes.Contact();
    if (!contact.empty())
        m_Console.Err(contact);
    m_Console.Out(flashtext::Table(rows, tally));
}

#include "ui/terminal/PlainOutput.h"

namespace {

// The tenth of the pages that `done` pages sent make.
int TenthOf(int done, int pages)
{
    return pages > 0 ? done * 10 / pages : 0;
}

}  // namespace

void PlainOutput::Show(const FlashEvent& event, const ProgressBoard&, uint32_t)
{
    using flashtext::Duration;
    const std::string prefix = flashtext::PortPrefix(event.port);
    switch (event.stage) {
    case Stage::Start:
        m_Console.Out(prefix + "starting\n");
        break;
    case Stage::WakeUp:
        m_Console.Out(prefix + "opening the port, asking the Base to start its boot loader\n");
        break;
    case Stage::Reset:
        m_Console.Out(prefix + event.message +
                      (event.elapsedMs > 0 ? " (waited " + Duration(event.elapsedMs) + ")" : "") + "\n");
        break;
    case Stage::Transfer:
        m_Console.Out(prefix + event.message + "\n");
        break;
    case Stage::Page: {
        // The first page, then each page that takes the share already sent past
        // another tenth (pages come one by one, from 1).
        const int done = event.page - 1;
        if (done == 0 || TenthOf(done, event.pages) != TenthOf(done - 1, event.pages))
            m_Console.Out(prefix + "page " + std::to_string(event.page) + " of " + std::to_string(event.pages) +
                          " (" + std::to_string(event.pages > 0 ? done * 100 / event.pages : 0) + "% sent)\n");
        break;
    }
    case Stage::Message: {
        const std::string text = flashtext::Box(event.port, event.caption, event.message);
        event.failure ? m_Console.Err(text) : m_Console.Out(text);
        break;
    }
    case Stage::Notice: {
        const std::string text = prefix + event.message + "\n";
        event.failure ? m_Console.Err(text) : m_Console.Out(text);
        break;
    }
    case Stage::Result: {
        std::string line = prefix + (event.result ? OutcomeName(*event.result) : "-");
        if (event.pages > 0)
            line += " (" + std::to_string(event.page) + " of " + std::to_string(event.pages) + " pages, ";
        else
            line += " (";
        m_Console.Out(line + Duration(event.elapsedMs) + ")\n");
        break;
    }
    case Stage::Next:
        m_Console.Out(prefix + event.message + " (so far: " + std::to_string(event.updated) + " updated, " +
                      std::to_string(event.failed) + " failed)\n");
        break;
    case Stage::Summary:
        break;
    }
}

void PlainOutput::Summary(const std::vector<SummaryRow>& rows, bool tally)
{
    m_Console.Out(flashtext::Table(rows, tally));
}

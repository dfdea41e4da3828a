/*
 * Keeps what the console shows about each port and builds the texts for it. Events go into
 * ProgressBoard::Take, which folds them into one record per port, read back with Of. The flashtext
 * functions hold no state and format durations, boxes and the closing table. OutcomeLines does
 * carry state between calls: a box kept by Hold waits for the Outcome of the same port, which
 * drops it after using its cause, and may leave contact lines owing until Contact is called.
 * Nothing here locks, so calls must come one at a time.
 */
#include "ui/terminal/FlashOutput.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "ui/MakerContact.h"

void ProgressBoard::Add(const std::string& port)
{
    // emplace refuses a port already there, so m_Order names each port once and a second Add
    // leaves its progress alone.
    if (m_Ports.emplace(port, PortProgress()).second)
        m_Order.push_back(port);
}

const PortProgress& ProgressBoard::Of(const std::string& port) const
{
    // Stands in for a port never added, so that reading one neither fails nor creates an entry.
    static const PortProgress kNone;
    const auto found = m_Ports.find(port);
    return found != m_Ports.end() ? found->second : kNone;
}

void ProgressBoard::Take(const FlashEvent& event, uint32_t now)
{
    if (event.port.empty())
        return;
    // A port first heard of through an event gets its place at the end of the order.
    Add(event.port);
    PortProgress& port = m_Ports[event.port];
    switch (event.stage) {
    case Stage::Start: {
        // A new run forgets the last one's result, note and pages. Only the tally is carried over,
        // since it otherwise changes with the "next" events alone.
        PortProgress fresh;
        fresh.runSince = now;
        fresh.stageSince = now;
        fresh.updated = port.updated;
        fresh.failed = port.failed;
        port = fresh;
        break;
    }
    case Stage::WakeUp:
    case Stage::Reset:
        // Reset may be reported again while the wait goes on; the stage's clock starts only on
        // entering it.
        if (port.stage != event.stage)
            port.stageSince = now;
        port.stage = event.stage;
        // An event without text leaves the earlier prompt in place.
        if (!event.message.empty())
            port.note = event.message;
        break;
    case Stage::Transfer:
        if (port.stage != event.stage)
            port.stageSince = now;
        port.stage = event.stage;
        port.note = event.message;
        port.transferSince = now;
        break;
    case Stage::Page:
        if (port.stage != Stage::Page) {
            port.stageSince = now;
            // 0 means that no transfer event came first; the first page then starts the transfer's
            // clock.
            port.transferSince = port.transferSince != 0 ? port.transferSince : now;
        }
        port.stage = Stage::Page;
        port.page = event.page;
        port.pages = event.pages;
        break;
    case Stage::Result:
        // Kept on the screen, with the pages the Base took.
        port.stage = Stage::Result;
        port.result = event.result;
        port.page = event.page;
        port.pages = event.pages;
        port.elapsedMs = event.elapsedMs;
        break;
    case Stage::Next:
        port.stage = Stage::Next;
        // The event brings whole tallies, so they replace the old ones and are not added. The
        // ended run's result and pages stay until the next start.
        port.updated = event.updated;
        port.failed = event.failed;
        port.stageSince = now;
        break;
    case Stage::Message:
    case Stage::Notice:
    case Stage::Summary:
        break;  // printed, not kept
    }
}

namespace flashtext {

std::string Duration(uint32_t ms)
{
    // Rounded to the nearest second: 3499 ms gives "0:03" and 3500 ms "0:04". Minutes run on past
    // 59, so an hour is "60:00".
    const uint32_t seconds = (ms + 500) / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%u:%02u", seconds / 60, seconds % 60);
    return text;
}

std::string PortPrefix(const std::string& port)
{
    return port.empty() ? std::string() : port + ": ";
}

std::string Padded(std::string text, size_t width)
{
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

std::string Box(const std::string& port, const std::string& caption, const std::string& text)
{
    std::string out = PortPrefix(port) + caption + "\n";
    size_t start = 0;
    // The bound includes the end of the text, so an empty text still gives one indented line, and
    // so does the nothing after a final newline.
    while (start <= text.size()) {
        const size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        out += "  " + line + "\n";
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}

std::string StageText(const FlashEvent& event)
{
    switch (event.stage) {
    case Stage::Start:
        return "starting";
    case Stage::WakeUp:
        return "opening the port, asking the Base to start its boot loader";
    case Stage::Reset:
        return event.message + (event.elapsedMs > 0 ? " (waited " + Duration(event.elapsedMs) + ")" : "");
    default:
        return event.message;
    }
}

std::string Seconds(uint32_t ms)
{
    char text[32];
    // Tenths are cut, not rounded: 7190 ms gives "7.1 s".
    std::snprintf(text, sizeof text, "%u.%u s", ms / 1000, (ms % 1000) / 100);
    return text;
}

namespace {

std::string Trimmed(const std::string& line)
{
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    // A character that is not blank was found above, so the search from the end finds one too.
    return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

std::vector<std::string> TrimmedLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        lines.push_back(Trimmed(text.substr(start, end == std::string::npos ? std::string::npos : end - start)));
        if (end == std::string::npos)
            return lines;
        start = end + 1;
    }
}

}  // namespace

// "Unable to open serial port COM7", "Access denied.", a blank line and some advice become "Unable
// to open serial port COM7: Access denied." Blank lines at the top are skipped; a text of blanks
// alone gives an empty cause.
std::string Cause(const std::string& text)
{
    std::string cause;
    for (const std::string& line : TrimmedLines(text)) {
        if (line.empty()) {
            if (!cause.empty())
                break;  // the paragraph ends: what follows is advice
            continue;
        }
        // A line that ends in no stop of its own ("Unable to open serial port COM7")
        // heads what follows.
        if (!cause.empty())
            cause += std::isalnum(static_cast<unsigned char>(cause.back())) ? ": " : " ";
        cause += line;
    }
    return cause;
}

bool IsLong(const std::string& text)
{
    int lines = 0;
    // Blank lines do not count, so one sentence followed by empty lines is still short.
    for (const std::string& line : TrimmedLines(text))
        lines += line.empty() ? 0 : 1;
    return lines > 1;
}

std::string Outcome(const FlashEvent& result)
{
    std::string line = result.result ? OutcomeName(*result.result) : "-";
    // With the number of pages unknown, only the time stands in the brackets: "(0:04)".
    if (result.pages > 0)
        line += " (" + std::to_string(result.page) + " of " + std::to_string(result.pages) + " pages, ";
    else
        line += " (";
    return line + Duration(result.elapsedMs) + ")";
}

std::string Table(const std::vector<SummaryRow>& rows, bool tally)
{
    size_t portWidth = 4;
    size_t resultWidth = 10;
    auto portOf = [](const SummaryRow& row) { return row.port.empty() ? std::string("-") : row.port; };
    for (const SummaryRow& row : rows) {
        // Columns start at the least width set above and grow to the longest entry; Padded never
        // cuts.
        portWidth = std::max(portWidth, portOf(row).size());
        if (row.result)
            resultWidth = std::max(resultWidth, std::strlen(OutcomeName(*row.result)));
    }
    if (tally) {
        // Every Base of the loop counts, not only the last one.
        std::string table = "\n" + Padded("Port", portWidth) + "  Bases\n";
        for (const SummaryRow& row : rows) {
            std::string ends;
            // The map goes by the enum's order, so each row lists its outcomes in the same
            // sequence.
            for (const auto& [outcome, count] : row.ends)
                ends += (ends.empty() ? "" : ", ") + std::to_string(count) + " " + OutcomeName(outcome);
            // A row may have a result but no counts, as the session's row of no port does.
            if (ends.empty())
                ends = row.result ? OutcomeName(*row.result) : "-";
            table += Padded(portOf(row), portWidth) + "  " + ends + "\n";
        }
        return table;
    }
    std::string table = "\n" + Padded("Port", portWidth) + "  " + Padded("Result", resultWidth) + "  " +
                        Padded("Pages", 9) + "  Time\n";
    for (const SummaryRow& row : rows) {
        const std::string pages =
            row.pages > 0 ? std::to_string(row.pagesSent) + "/" + std::to_string(row.pages) : std::string("-");
        table += Padded(portOf(row), portWidth) + "  " + Padded(row.result ? OutcomeName(*row.result) : "-", resultWidth) +
                 "  " + Padded(pages, 9) + "  " + Duration(row.elapsedMs) + "\n";
    }
    return table;
}

}  // namespace flashtext

bool OutcomeLines::Hold(const FlashEvent& box, Line& earlier)
{
    // The package check's boxes (of no port) come before any Base: shown whole.
    // -q and --repeat say each Base in one line, whatever its box.
    if (box.port.empty() || !(m_Style.quiet || m_Style.repeat || flashtext::IsLong(box.message)))
        return false;
    // Only one box is held per port, so the earlier one is put into words before it is
    // overwritten. `earlier` is left untouched when there was none.
    const auto held = m_Held.find(box.port);
    if (held != m_Held.end()) {
        earlier.text = flashtext::PortPrefix(box.port) + held->second.caption + ": " +
                       flashtext::Cause(held->second.message) + "\n";
        earlier.failure = held->second.failure;
    }
    m_Held[box.port] = box;
    return true;
}

// Call it once for each result: it advances the number and uses up the held box. A third Base that
// fails on COM7 might read "#3 14:02:31 COM7 no-answer (1 of 4 pages, 4.0 s): " and then the
// cause.
OutcomeLines::Line OutcomeLines::Outcome(const FlashEvent& result)
{
    Line line;
    if (m_Style.repeat) {
        const bool updated = result.result && Succeeded(*result.result);
        // One count runs across all ports, so the numbers follow the order in which outcomes
        // arrive.
        line.text = "#" + std::to_string(++m_Bases) + " " +
                    (m_Style.timeOfDay ? m_Style.timeOfDay(result.timeMs) : std::string("--:--:--")) + " " +
                    result.port + " " + (result.result ? OutcomeName(*result.result) : "-");
        if (updated && !m_Style.version.empty())
            line.text += " " + m_Style.version;
        line.text += " (";
        // An updated Base took every page, so the total alone is given: "4 pages", not "4 of 4
        // pages".
        if (result.pages > 0)
            line.text += (updated ? std::string() : std::to_string(result.page) + " of ") +
                         std::to_string(result.pages) + " pages, ";
        line.text += flashtext::Seconds(result.elapsedMs) + ")";
    } else {
        line.text = flashtext::PortPrefix(result.port) + flashtext::Outcome(result);
    }
    const auto held = m_Held.find(result.port);
    if (held != m_Held.end()) {
        if (held->second.failure) {
            // The cause in the window's words; its advice and contact lines are said once, at the end.
            line.text += ": " + flashtext::Cause(held->second.message);
            line.failure = true;
            // Once owed, it stays owed: a later failure without the advice does not clear it.
            m_ContactOwed = m_ContactOwed || result.supportAdvised;
        }
        // Dropped even when it reports no failure and was not said, or it would be taken for the
        // next Base's box on this port.
        m_Held.erase(held);
    }
    line.text += "\n";
    return line;
}

std::string OutcomeLines::Contact()
{
    // Ask after the last outcome: once the lines have been given, later calls return nothing.
    if (!m_ContactOwed || m_ContactSaid)
        return std::string();
    m_ContactSaid = true;
    return "\n" + maker::SupportContact();
}

std::string OutcomeLines::Since(const ProgressBoard& board, const std::string& port, uint32_t now) const
{
    if (!m_Style.verbose || port.empty())
        return std::string();
    // Unsigned subtraction stays right when the tick count wraps: a run begun at 0xFFFFFF00 and
    // seen at 0x100 is 512 ms old, "+0.5 s ".
    return "+" + flashtext::Seconds(now - board.Of(port).runSince) + " ";
}

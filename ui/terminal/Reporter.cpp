#include "ui/terminal/Reporter.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "bootloader/Protocol.h"

namespace {

// A page on the wire: its offset, its bytes and its sum.
constexpr int kFrameBytes = 4 + protocol::kPageSize + 1;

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

// Every line of `text` after the port's name, so that parallel runs stay apart.
std::string Prefixed(const std::string& port, const std::string& caption, const std::string& text)
{
    std::string out = PortPrefix(port) + caption + "\n";
    size_t start = 0;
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

}  // namespace

Reporter::Reporter(IConsole& console, Mode mode, IClock& clock) : m_Console(console), m_Mode(mode), m_Clock(clock)
{
}

std::string Reporter::Duration(uint32_t ms)
{
    const uint32_t seconds = (ms + 500) / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%u:%02u", seconds / 60, seconds % 60);
    return text;
}

std::string Reporter::JsonLine(const FlashEvent& event)
{
    nlohmann::json object;
    object["stage"] = event.stage;
    object["port"] = event.port;
    object["page"] = event.page > 0 ? nlohmann::json(event.page) : nlohmann::json();
    object["pages"] = event.pages > 0 ? nlohmann::json(event.pages) : nlohmann::json();
    object["result"] = event.result.empty() ? nlohmann::json() : nlohmann::json(event.result);
    object["message"] = event.message.empty() ? nlohmann::json() : nlohmann::json(event.message);
    if (!event.caption.empty())
        object["caption"] = event.caption;
    if (event.stage == stage::kMessage || event.stage == stage::kNotice)
        object["failure"] = event.failure;
    if (event.stage == stage::kReset || event.stage == stage::kResult || event.stage == stage::kSummary)
        object["elapsed_ms"] = event.elapsedMs;
    if (event.stage == stage::kNext || event.stage == stage::kSummary) {
        object["updated"] = event.updated;
        object["failed"] = event.failed;
    }
    // Texts are the system's bytes; a byte that is not UTF-8 is replaced rather than refused.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

Reporter::PortState& Reporter::StateOf(const std::string& port)
{
    auto found = m_States.find(port);
    if (found != m_States.end())
        return found->second;
    m_Order.push_back(port);
    return m_States[port];
}

void Reporter::AddPort(const std::string& port)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    StateOf(port);
}

void Reporter::Print(const std::string& text, bool toErr)
{
    if (toErr)
        m_Console.Err(text);
    else
        m_Console.Out(text);
}

void Reporter::Report(const FlashEvent& event)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const uint32_t now = m_Clock.GetTickCount();
    if (m_Mode == Mode::Json) {
        m_Console.Out(JsonLine(event));
        // Failures also go where a person looks, as the window's boxes would be seen.
        if (event.failure && (event.stage == stage::kMessage || event.stage == stage::kNotice))
            m_Console.Err(event.stage == stage::kMessage ? Prefixed(event.port, event.caption, event.message)
                                                         : PortPrefix(event.port) + event.message + "\n");
        return;
    }
    PortState& state = StateOf(event.port);
    if (event.stage == stage::kMessage || event.stage == stage::kNotice || event.stage == stage::kResult ||
        event.stage == stage::kNext) {
        // Kept on the screen, above the live lines.
    } else if (event.stage != state.stage) {
        state.stageSince = now;
    }
    if (event.stage == stage::kStart) {
        state = PortState{stage::kStart, "", "", 0, 0, -1, now, 0, 0, state.updated, state.failed};
    } else if (event.stage == stage::kWakeUp || event.stage == stage::kReset) {
        state.stage = event.stage;
        if (!event.message.empty())
            state.note = event.message;
    } else if (event.stage == stage::kTransfer) {
        state.stage = event.stage;
        state.note = event.message;
        state.transferSince = now;
    } else if (event.stage == stage::kPage) {
        if (state.stage != stage::kPage)
            state.transferSince = state.transferSince != 0 ? state.transferSince : now;
        state.stage = stage::kPage;
        state.page = event.page;
        state.pages = event.pages;
    } else if (event.stage == stage::kResult) {
        state.stage = stage::kResult;
        state.result = event.result;
        state.elapsedMs = event.elapsedMs;
        if (event.result == result::kUpdated)
            state.page = state.pages;
    } else if (event.stage == stage::kNext) {
        state.stage = stage::kNext;
        state.updated = event.updated;
        state.failed = event.failed;
        state.stageSince = now;
    }

    if (m_Mode == Mode::Plain) {
        Plain(event, state);
        return;
    }
    if (event.stage == stage::kMessage || event.stage == stage::kNotice) {
        EraseLive();
        Print(event.stage == stage::kMessage ? Prefixed(event.port, event.caption, event.message)
                                             : PortPrefix(event.port) + event.message + "\n",
              event.failure);
    }
    DrawLive();
}

void Reporter::Plain(const FlashEvent& event, PortState& state)
{
    const std::string prefix = PortPrefix(event.port);
    if (event.stage == stage::kStart) {
        Print(prefix + "starting\n", false);
    } else if (event.stage == stage::kWakeUp) {
        Print(prefix + "opening the port, asking the Base to start its boot loader\n", false);
    } else if (event.stage == stage::kReset) {
        Print(prefix + event.message + (event.elapsedMs > 0 ? " (waited " + Duration(event.elapsedMs) + ")" : "") +
                  "\n",
              false);
    } else if (event.stage == stage::kTransfer) {
        Print(prefix + event.message + "\n", false);
    } else if (event.stage == stage::kPage) {
        // The first page, then each page that takes the share already sent past another tenth.
        const int done = event.page - 1;
        const int decile = event.pages > 0 ? done * 10 / event.pages : 0;
        if (decile != state.decile) {
            state.decile = decile;
            Print(prefix + "page " + std::to_string(event.page) + " of " + std::to_string(event.pages) + " (" +
                      std::to_string(event.pages > 0 ? done * 100 / event.pages : 0) + "% sent)\n",
                  false);
        }
    } else if (event.stage == stage::kMessage) {
        Print(Prefixed(event.port, event.caption, event.message), event.failure);
    } else if (event.stage == stage::kNotice) {
        Print(prefix + event.message + "\n", event.failure);
    } else if (event.stage == stage::kResult) {
        std::string line = prefix + event.result;
        if (event.pages > 0)
            line += " (" + std::to_string(event.page) + " of " + std::to_string(event.pages) + " pages";
        else
            line += " (";
        line += (event.pages > 0 ? ", " : "") + Duration(event.elapsedMs) + ")\n";
        Print(line, false);
    } else if (event.stage == stage::kNext) {
        Print(prefix + event.message + " (so far: " + std::to_string(event.updated) + " updated, " +
                  std::to_string(event.failed) + " failed)\n",
              false);
    }
}

std::string Reporter::LiveLine(const std::string& port, const PortState& state, uint32_t now) const
{
    std::string line = Padded(port, 6) + "  ";
    if (state.stage == stage::kPage && state.pages > 0) {
        constexpr int kBarWidth = 20;
        const int done = state.page - 1;
        const int filled = done * kBarWidth / state.pages;
        char text[160];
        std::snprintf(text, sizeof text, "page %3d of %3d [%s%s] ", state.page, state.pages,
                      std::string(size_t(filled), '#').c_str(), std::string(size_t(kBarWidth - filled), '.').c_str());
        line += text;
        const uint32_t spent = now - state.transferSince;
        if (done > 0 && spent > 0) {
            const double bytesPerSecond = double(done) * kFrameBytes * 1000.0 / spent;
            const uint32_t left = uint32_t(double(spent) / done * (state.pages - done));
            std::snprintf(text, sizeof text, "%6.0f B/s  %s left", bytesPerSecond, Duration(left).c_str());
            line += text;
        }
    } else if (state.stage == stage::kReset) {
        line += "waiting " + Duration(now - state.stageSince) + "  " + state.note;
    } else if (state.stage == stage::kWakeUp) {
        line += "asking the Base to start its boot loader";
    } else if (state.stage == stage::kTransfer) {
        line += state.note;
    } else if (state.stage == stage::kResult) {
        line += state.result;
        if (state.pages > 0)
            line += "  " + std::to_string(state.page) + " of " + std::to_string(state.pages) + " pages";
        line += "  " + Duration(state.elapsedMs);
    } else if (state.stage == stage::kNext) {
        line += "next Base? (" + std::to_string(state.updated) + " updated, " + std::to_string(state.failed) +
                " failed; waiting " + Duration(now - state.stageSince) + ")";
    } else {
        line += "starting";
    }
    return line;
}

void Reporter::EraseLive()
{
    if (m_LiveLines == 0)
        return;
    // Up to the block's first line, clearing from there to the end of the screen.
    m_Console.Out("\r\x1b[" + std::to_string(m_LiveLines) + "A\x1b[J");
    m_LiveLines = 0;
}

void Reporter::DrawLive()
{
    const uint32_t now = m_Clock.GetTickCount();
    const int columns = m_Console.Columns();
    const size_t width = columns > 1 ? size_t(columns - 1) : 79;  // never wraps, so the count of lines holds
    // Written over the block in place, line by line, so that it does not flicker.
    std::string block = m_LiveLines > 0 ? "\r\x1b[" + std::to_string(m_LiveLines) + "A" : std::string();
    for (const std::string& port : m_Order) {
        std::string line = LiveLine(port, m_States[port], now);
        if (line.size() > width)
            line.resize(width);
        block += "\x1b[2K" + line + "\n";
    }
    m_Console.Out(block);
    m_LiveLines = m_Order.size();
}

void Reporter::Refresh()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Mode != Mode::Live)
        return;
    DrawLive();
}

void Reporter::Summary(const std::vector<SummaryRow>& rows, bool tally)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Mode == Mode::Json) {
        for (const SummaryRow& row : rows) {
            FlashEvent event;
            event.stage = stage::kSummary;
            event.port = row.port;
            event.result = row.result;
            event.page = row.pagesSent;
            event.pages = row.pages;
            event.elapsedMs = row.elapsedMs;
            event.updated = row.updated;
            event.failed = row.failed;
            m_Console.Out(JsonLine(event));
        }
        return;
    }
    size_t portWidth = 4;
    for (const SummaryRow& row : rows)
        portWidth = std::max(portWidth, row.port.size());
    std::string table = "\n" + Padded("Port", portWidth) + "  " + Padded("Result", 10) + "  " + Padded("Pages", 9) +
                        "  Time";
    if (tally)
        table += "   Updated  Failed";
    table += "\n";
    for (const SummaryRow& row : rows) {
        const std::string pages =
            row.pages > 0 ? std::to_string(row.pagesSent) + "/" + std::to_string(row.pages) : std::string("-");
        table += Padded(row.port, portWidth) + "  " + Padded(row.result.empty() ? "-" : row.result, 10) + "  " +
                 Padded(pages, 9) + "  ";
        if (tally)
            table += Padded(Duration(row.elapsedMs), 5) + "  " + Padded(std::to_string(row.updated), 7) + "  " +
                     std::to_string(row.failed);
        else
            table += Duration(row.elapsedMs);
        table += "\n";
    }
    m_Console.Out(table);
}

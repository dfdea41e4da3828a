#include "ui/terminal/FlashOutput.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

void ProgressBoard::Add(const std::string& port)
{
    if (m_Ports.emplace(port, PortProgress()).second)
        m_Order.push_back(port);
}

const PortProgress& ProgressBoard::Of(const std::string& port) const
{
    static const PortProgress kNone;
    const auto found = m_Ports.find(port);
    return found != m_Ports.end() ? found->second : kNone;
}

void ProgressBoard::Take(const FlashEvent& event, uint32_t now)
{
    if (event.port.empty())
        return;
    Add(event.port);
    PortProgress& port = m_Ports[event.port];
    switch (event.stage) {
    case Stage::Start: {
        PortProgress fresh;
        fresh.stageSince = now;
        fresh.updated = port.updated;
        fresh.failed = port.failed;
        port = fresh;
        break;
    }
    case Stage::WakeUp:
    case Stage::Reset:
        if (port.stage != event.stage)
            port.stageSince = now;
        port.stage = event.stage;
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

std::string Table(const std::vector<SummaryRow>& rows, bool tally)
{
    size_t portWidth = 4;
    size_t resultWidth = 10;
    auto portOf = [](const SummaryRow& row) { return row.port.empty() ? std::string("-") : row.port; };
    for (const SummaryRow& row : rows) {
        portWidth = std::max(portWidth, portOf(row).size());
        if (row.result)
            resultWidth = std::max(resultWidth, std::strlen(OutcomeName(*row.result)));
    }
    std::string table = "\n" + Padded("Port", portWidth) + "  " + Padded("Result", resultWidth) + "  " +
                        Padded("Pages", 9) + "  Time";
    if (tally)
        table += "   Updated  Failed";
    table += "\n";
    for (const SummaryRow& row : rows) {
        const std::string pages =
            row.pages > 0 ? std::to_string(row.pagesSent) + "/" + std::to_string(row.pages) : std::string("-");
        table += Padded(portOf(row), portWidth) + "  " + Padded(row.result ? OutcomeName(*row.result) : "-", resultWidth) +
                 "  " + Padded(pages, 9) + "  ";
        if (tally)
            table += Padded(Duration(row.elapsedMs), 5) + "  " + Padded(std::to_string(row.updated), 7) + "  " +
                     std::to_string(row.failed);
        else
            table += Duration(row.elapsedMs);
        table += "\n";
    }
    return table;
}

}  // namespace flashtext

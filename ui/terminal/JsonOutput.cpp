/*
 * Turns flash events into JSON text, one object a line. An object starts in jsonline::Begin, gets
 * the keys its stage calls for in JsonOutput::Line, and becomes text in jsonline::Line. Show also
 * puts failed boxes and notices on standard error as readable text, while Summary turns table rows
 * back into events so that they take the same path. Nothing is kept between calls, so lines come
 * out in the order of the calls.
 */
#include "ui/terminal/JsonOutput.h"

#include <algorithm>
#include <cstdio>

#include "ui/CalendarTime.h"

namespace jsonline {

std::string UtcTime(int64_t ms)
{
    return UtcIso8601Ms(ms, true);
}

nlohmann::ordered_json Begin(int64_t timeMs)
{
    // An ordered object keeps its keys as inserted, so these two stay ahead of whatever the caller
    // adds.
    nlohmann::ordered_json object;
    object["schema"] = kJsonSchemaVersion;
    object["time"] = UtcTime(timeMs);
    return object;
}

std::string Line(const nlohmann::ordered_json& object)
{
    // Indent -1 keeps the dump on one line, and line breaks inside strings are escaped, so the LF
    // added here is the only one.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string Unpadded(const std::string& text)
{
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::string out;
    size_t start = 0;
    for (;;) {
        // Without another LF, find gives npos, which min turns into the text's end: the last line
        // needs no LF.
        const size_t end = std::min(text.find('\n', start), text.size());
        size_t first = start;
        size_t last = end;
        while (first < last && blank(text[first]))
            ++first;
        while (last > first && blank(text[last - 1]))
            --last;
        out.append(text, first, last - first);
        // A text ending in LF takes one more round with an empty line, so that final LF is kept.
        if (end == text.size())
            return out;
        out += '\n';
        start = end + 1;
    }
}

}  // namespace jsonline

std::string JsonOutput::Line(const FlashEvent& event)
{
    const Stage stage = event.stage;
    nlohmann::ordered_json object = jsonline::Begin(event.timeMs);
    object["stage"] = StageName(stage);
    if (!event.port.empty())
        object["port"] = event.port;
    if (event.result)
        object["result"] = OutcomeName(*event.result);
    // A page on its way; at the end, the pages accepted of the firmware's, once the transfer knew them.
    if (stage == Stage::Page || ((stage == Stage::Result || stage == Stage::Summary) && event.pages > 0)) {
        object["page"] = event.page;
        object["pages"] = event.pages;
    }
    // Trimmed before the test, so that a caption of blanks alone leaves its key out.
    const std::string caption = jsonline::Unpadded(event.caption);
    if (!caption.empty())
        object["caption"] = caption;
    const std::string message = jsonline::Unpadded(event.message);
    if (!message.empty())
        object["message"] = message;
    if (stage == Stage::Message || stage == Stage::Notice)
        object["failure"] = event.failure;
    if (stage == Stage::Notice && event.choice != PortChoice::None)
        object["reason"] = PortChoiceName(event.choice);
    // A summary's time is its port's last run's: none without a port or a run that ended.
    if (stage == Stage::Reset || stage == Stage::Result ||
        (stage == Stage::Summary && event.result && !event.port.empty()))
        object["elapsed_ms"] = event.elapsedMs;
    if (stage == Stage::Next || stage == Stage::Summary) {
        object["updated"] = event.updated;
        object["failed"] = event.failed;
    }
    return jsonline::Line(object);
}

void JsonOutput::Show(const FlashEvent& event, const ProgressBoard&, uint32_t)
{
    m_Console.Out(Line(event));
    if (!event.failure)
        return;
    if (event.stage == Stage::Message)
        m_Console.Err(flashtext::Box(event.port, event.caption, event.message));
    else if (event.stage == Stage::Notice)
        m_Console.Err(flashtext::PortPrefix(event.port) + event.message + "\n");
}

void JsonOutput::Summary(const std::vector<SummaryRow>& rows, bool)
{
    for (const SummaryRow& row : rows) {
        FlashEvent event;
        event.stage = Stage::Summary;
        event.port = row.port;
        event.result = row.result;
        event.page = row.pagesSent;
        event.pages = row.pages;
        event.elapsedMs = row.elapsedMs;
        event.updated = row.updated;
        event.failed = row.failed;
        event.timeMs = row.timeMs;
        m_Console.Out(Line(event));
    }
}

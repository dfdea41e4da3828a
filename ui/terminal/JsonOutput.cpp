#include "ui/terminal/JsonOutput.h"

#include <nlohmann/json.hpp>

std::string JsonOutput::Line(const FlashEvent& event)
{
    const Stage stage = event.stage;
    nlohmann::json object;
    object["stage"] = StageName(stage);
    object["port"] = event.port;
    object["page"] = event.page > 0 ? nlohmann::json(event.page) : nlohmann::json();
    object["pages"] = event.pages > 0 ? nlohmann::json(event.pages) : nlohmann::json();
    object["result"] = event.result ? nlohmann::json(OutcomeName(*event.result)) : nlohmann::json();
    object["message"] = event.message.empty() ? nlohmann::json() : nlohmann::json(event.message);
    if (!event.caption.empty())
        object["caption"] = event.caption;
    if (stage == Stage::Message || stage == Stage::Notice)
        object["failure"] = event.failure;
    if (stage == Stage::Reset || stage == Stage::Result || stage == Stage::Summary)
        object["elapsed_ms"] = event.elapsedMs;
    if (stage == Stage::Next || stage == Stage::Summary) {
        object["updated"] = event.updated;
        object["failed"] = event.failed;
    }
    // Texts are the system's bytes; a byte that is not UTF-8 is replaced rather than refused.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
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
        m_Console.Out(Line(event));
    }
}

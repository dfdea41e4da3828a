/*
 * Turns one stored line of JSON into a RecordSummary, looking up each field by its key through two
 * helpers that give an empty string or 0 for a value that is absent, null or of another type.
 */
#include "ui/UpdateHistory.h"

#include <nlohmann/json.hpp>

// Apart from the writing: only the terminal's "history" reads records, and the
// window, which just writes them, must not carry the JSON parser.

namespace {

std::string TextOf(const nlohmann::json& object, const char* key)
{
    // The type is checked first because get throws on a null, and a record holds null where a
    // value is unknown.
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

int64_t NumberOf(const nlohmann::json& object, const char* key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_number_integer() ? found->get<int64_t>() : 0;
}

}  // namespace

bool ReadRecordLine(const std::string& line, RecordSummary& summary)
{
    // With exceptions off, a broken or cut line parses to a discarded value, which is_object then
    // refuses.
    const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    if (!object.is_object() || !object.contains("time") || !object.contains("outcome"))
        return false;
    // Reset only after the check, so a refused line leaves the caller's summary untouched.
    summary = RecordSummary();
    summary.time = TextOf(object, "time");
    summary.port = TextOf(object, "port");
    summary.outcome = TextOf(object, "outcome");
    summary.packageVersion = TextOf(object, "package_version");
    summary.firmwareFile = TextOf(object, "firmware_file");
    summary.sha256 = TextOf(object, "firmware_sha256");
    summary.signer = TextOf(object, "signer");
    summary.pagesSent = int(NumberOf(object, "pages_sent"));
    summary.pages = int(NumberOf(object, "pages"));
    summary.durationMs = NumberOf(object, "duration_ms");
    summary.bootLoader = TextOf(object, "boot_loader");
    summary.device = TextOf(object, "device");
    summary.usbSerial = TextOf(object, "usb_serial");
    summary.message = TextOf(object, "message");
    return true;
}

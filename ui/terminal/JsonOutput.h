#pragma once
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "ui/terminal/FlashOutput.h"
#include "ui/terminal/Console.h"

// The version of the JSON lines' keys (docs/kv73-flash-events.schema.json): a
// script checks it before it relies on them. Adding a key to a stage keeps it;
// renaming, removing or changing the meaning of one raises it.
constexpr int kJsonSchemaVersion = 1;

// What every JSON line of the program is made with, events or not.
namespace jsonline {
// "2026-12-16T17:15:46.123Z" for `ms` since 1970 UTC.
std::string UtcTime(int64_t ms);
// A line's first keys: "schema" and "time".
nlohmann::ordered_json Begin(int64_t timeMs);
// The object on one line. Texts are the system's bytes; a byte that is not UTF-8
// is replaced rather than refused.
std::string Line(const nlohmann::ordered_json& object);
// A window's text without the blanks that pad its status and box lines: leading
// and trailing blanks go from every line, the text between stays.
std::string Unpadded(const std::string& text);
}  // namespace jsonline

// One JSON object per event on standard output; failures also go to standard
// error, where a person looks, as the window's boxes would be seen. A key with
// no value is left out, never null.
class JsonOutput final : public IFlashOutput {
public:
    explicit JsonOutput(IConsole& console) : m_Console(console) {}
    void Show(const FlashEvent& event, const ProgressBoard& board, uint32_t now) override;
    void Refresh(const ProgressBoard&, uint32_t) override {}
    void Summary(const std::vector<SummaryRow>& rows, bool tally) override;

    static std::string Line(const FlashEvent& event);

private:
    IConsole& m_Console;
};

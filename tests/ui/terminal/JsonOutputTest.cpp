/*
 * Checks the one-line JSON texts the terminal program writes for flash events, and that the
 * schema, the reference page and the program's enums agree on them. Tables of cases drive the
 * first three tests: times, unpadded texts, then whole events whose parsed keys are compared in
 * order. The last test reduces the schema and the page's table to maps from a name to its keys,
 * then compares the two maps. Lines built by the program and samples from the page both go through
 * jsonlines::Parse, which keeps them for the later schema check.
 */
#include "ui/terminal/JsonOutput.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/ui/terminal/JsonLines.h"

namespace {

TEST(JsonLine, TimeIsUtcWithMilliseconds)
{
    struct Case {
        int64_t ms;
        const char* text;
    };
    // The values sit at the edges of the calendar: zero, the last millisecond of a year, and both
    // kinds of century year. 4107542400001 is 59 days and 1 ms after the start of 2100, so it
    // reads 1 March only if February has 28 days.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {951827696789, "2000-02-29T12:34:56.789Z"},   // a leap day of a 400th year
        {1797437746123, "2026-12-16T16:15:46.123Z"},
        {1798761599999, "2026-12-31T23:59:59.999Z"},
        {4102444799999, "2099-12-31T23:59:59.999Z"},
        {4107542400001, "2100-03-01T00:00:00.001Z"},  // 2100 has no 29 February
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, jsonline::UtcTime(c.ms)) << c.ms;
}

// The window pads its status and box lines with blanks; the JSON texts lose
// them at both ends of every line, and keep what is between.
TEST(JsonLine, TextsLoseTheBlanksThatPadTheirLines)
{
    struct Case {
        const char* text;
        const char* unpadded;
    };
    // Tabs count as blanks too, and a line of blanks alone becomes empty but keeps its line feed:
    // "\t two  words \t\n   \n" gives "two  words\n\n".
    const Case cases[] = {
        {"The Tarnel KV7.3 Base firmware has been successfully updated.     ",
         "The Tarnel KV7.3 Base firmware has been successfully updated."},
        {"Unable to open the firmware description file:     \n     C:\\KV73\\Tarnel_KV73_Base.txt     \n\n"
         "Firmware update wil be disabled.",
         "Unable to open the firmware description file:\nC:\\KV73\\Tarnel_KV73_Base.txt\n\nFirmware update wil be disabled."},
        {"Boot loader version  =  TN-BA73-1.00", "Boot loader version  =  TN-BA73-1.00"},
        {"\t two  words \t\n   \n", "two  words\n\n"},
        {"     ", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.unpadded, jsonline::Unpadded(c.text)) << c.text;
}

// Builds an event with a fixed time, so that every line made from it must carry
// "2026-12-16T16:15:46.123Z". Fields not set here keep the defaults of FlashEvent.
FlashEvent Event(Stage stage, const std::string& port)
{
    FlashEvent event;
    event.stage = stage;
    event.port = port;
    event.timeMs = 1797437746123;
    return event;
}

// Each stage's keys, in their order; a key with no value is left out, never null.
TEST(JsonLine, EachStageHasItsKeysAndNoneWithoutAValue)
{
    struct Case {
        const char* what;
        FlashEvent event;
        std::vector<std::string> keys;  // after "schema", "time" and "stage"
    };
    // The event is taken by value, changed and returned, which lets a row of the table set further
    // fields within a single expression.
    auto with = [](FlashEvent event, auto change) {
        change(event);
        return event;
    };
    // The order of the rows matters: the checks after the loop pick cases[2] and cases[7] by
    // index, so add new rows at the end. Counts and flags are expected even where a row leaves
    // them unset, such as "failed" for next and "failure" for the session's own word.
    const Case cases[] = {
        {"start", Event(Stage::Start, "COM7"), {"port"}},
        {"wake-up", Event(Stage::WakeUp, "/dev/ttyUSB0"), {"port"}},
        {"the reset's first word", with(Event(Stage::Reset, "COM7"), [](FlashEvent& e) { e.message = "Press  "; }),
         {"port", "message", "elapsed_ms"}},
        {"transfer", with(Event(Stage::Transfer, "COM7"), [](FlashEvent& e) { e.message = "Boot loader"; }),
         {"port", "message"}},
        {"page", with(Event(Stage::Page, "COM7"), [](FlashEvent& e) { e.page = 1, e.pages = 4; }),
         {"port", "page", "pages"}},
        {"a box of the package check, before any port",
         with(Event(Stage::Message, ""), [](FlashEvent& e) { e.caption = "Update", e.message = "Unable", e.failure = true; }),
         {"caption", "message", "failure"}},
        {"a result before the pages were known",
         with(Event(Stage::Result, "COM7"), [](FlashEvent& e) { e.result = RunOutcome::Cancelled; }),
         {"port", "result", "elapsed_ms"}},
        {"a result with its box, no page accepted",
         with(Event(Stage::Result, "COM7"),
              [](FlashEvent& e) {
                  // The page is left unset while pages is 4, and "page" is still expected, as 0.
                  // In the row before, where pages is unset too, both keys are left out.
                  e.result = RunOutcome::PageRefused, e.pages = 4, e.caption = "Firmware Update Error";
                  e.message = "Invalid ready response from the Tarnel KV7.3 Base.     ";
              }),
         {"port", "result", "page", "pages", "caption", "message", "elapsed_ms"}},
        {"next", with(Event(Stage::Next, "COM7"), [](FlashEvent& e) { e.message = "waiting", e.updated = 2; }),
         {"port", "message", "updated", "failed"}},
        {"the session's own word", with(Event(Stage::Notice, ""), [](FlashEvent& e) { e.message = "Nothing"; }),
         {"message", "failure"}},
        {"a port's summary",
         with(Event(Stage::Summary, "COM7"), [](FlashEvent& e) { e.result = RunOutcome::Updated, e.page = e.pages = 4; }),
         {"port", "result", "page", "pages", "elapsed_ms", "updated", "failed"}},
        {"a port's summary when Ctrl-C came before its run", Event(Stage::Summary, "COM7"),
         {"port", "updated", "failed"}},
        {"the summary of no port",
         with(Event(Stage::Summary, ""), [](FlashEvent& e) { e.result = RunOutcome::PackageInvalid; }),
         {"result", "updated", "failed"}},
    };
    std::string lines;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string line = JsonOutput::Line(c.event);
        lines += line;
        ASSERT_EQ('\n', line.back());
        // ordered_json keeps the keys as they stand in the line; plain json would sort them by
        // name, and the comparison of their order would mean nothing.
        const nlohmann::ordered_json object = nlohmann::ordered_json::parse(line);
        std::vector<std::string> keys;
        for (const auto& [key, value] : object.items()) {
            keys.push_back(key);
            EXPECT_FALSE(value.is_null()) << key;
        }
        std::vector<std::string> expected = {"schema", "time", "stage"};
        expected.insert(expected.end(), c.keys.begin(), c.keys.end());
        EXPECT_EQ(expected, keys) << line;
        EXPECT_EQ(1, object["schema"]);
        EXPECT_EQ("2026-12-16T16:15:46.123Z", object["time"]);
        EXPECT_EQ(StageName(c.event.stage), object["stage"]);
    }
    jsonlines::Parse(lines);  // kept for the check against the schema

    // The window's texts go out unpadded, the box's with the outcome they tell.
    const nlohmann::json refused = nlohmann::json::parse(JsonOutput::Line(cases[7].event));
    // These look at values, where the loop above compared mostly keys.
    EXPECT_EQ("page-refused", refused["result"]);
    EXPECT_EQ(0, refused["page"]);
    EXPECT_EQ("Invalid ready response from the Tarnel KV7.3 Base.", refused["message"]);
    EXPECT_EQ("Press", nlohmann::json::parse(JsonOutput::Line(cases[2].event))["message"]);
}

#ifdef KV73_SOURCE_DIR
// Reads a file by its path below the source directory. One that cannot be opened gives an empty
// string, which then fails in the JSON parse or in the search for the table. Binary mode leaves
// line ends as they are, and that search expects plain line feeds.
std::string ReadSource(const std::string& path)
{
    std::ifstream file(std::string(KV73_SOURCE_DIR) + "/" + path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Keys always there, and keys there when they have a value.
struct Keys {
    std::set<std::string> always;
    std::set<std::string> sometimes;
    // Needed to compare whole maps of Keys with EXPECT_EQ.
    bool operator==(const Keys& other) const { return always == other.always && sometimes == other.sometimes; }
};

// GoogleTest prints Keys through this when a comparison fails: the constant keys, a bar, then the
// optional ones.
std::ostream& operator<<(std::ostream& out, const Keys& keys)
{
    for (const std::string& key : keys.always)
        out << key << " ";
    out << "| ";
    for (const std::string& key : keys.sometimes)
        out << key << " ";
    return out;
}

// The `quoted` words of a table cell.
std::set<std::string> Quoted(const std::string& cell)
{
    std::set<std::string> words;
    // In "`port`, `page`" the first pair is at 0 and 5, giving "port"; the search goes on from 6
    // and finds the next opening quote at 8. Going on from the closing quote itself would take it
    // for an opening one. A quote without a partner ends the search.
    for (size_t open = cell.find('`'); open != std::string::npos; open = cell.find('`', open)) {
        const size_t close = cell.find('`', open + 1);
        if (close == std::string::npos)
            break;
        words.insert(cell.substr(open + 1, close - open - 1));
        open = close + 1;
    }
    return words;
}
#endif

// The reference page's table of the stages (docs/terminal-updater.md) and the
// schema say the same of every line; the schema knows every stage and every
// result the program has; the page's samples are lines the schema takes.
TEST(JsonLine, ReferenceTableAndSchemaAgree)
{
#ifndef KV73_SOURCE_DIR
    GTEST_SKIP() << "the native trees read the sources";
#else
    const nlohmann::json schema = nlohmann::json::parse(ReadSource("docs/kv73-flash-events.schema.json"));
    // The schema is const, so operator[] adds nothing, and each name looked up below must exist in
    // it.
    const nlohmann::json& defs = schema["$defs"];
    std::map<std::string, Keys> fromSchema;  // a stage, or a command's JSON line: its keys
    // A definition's required keys are the constant ones; whatever else it lists under properties
    // is optional.
    auto keysOf = [](const nlohmann::json& object) {
        Keys keys;
        for (const auto& key : object["required"])
            keys.always.insert(key.get<std::string>());
        for (const auto& [key, value] : object["properties"].items())
            if (keys.always.count(key) == 0)
                keys.sometimes.insert(key);
        return keys;
    };
    std::set<std::string> stages;
    for (const auto& ref : defs["event"]["oneOf"]) {
        // Cuts the leading "#/$defs/" off the reference, leaving the definition's name, which must
        // equal the stage that the definition fixes.
        const std::string name = ref["$ref"].get<std::string>().substr(std::string("#/$defs/").size());
        const std::string stage = defs[name]["properties"]["stage"]["const"];
        EXPECT_EQ(name, stage);
        stages.insert(stage);
        fromSchema[stage] = keysOf(defs[name]);
    }
    // These three are no events, so they are entered by hand, under the names the page's table
    // must use for them.
    fromSchema["list --json"] = keysOf(defs["listing"]);
    fromSchema["--json --version"] = keysOf(defs["version"]);
    fromSchema["check --json"] = keysOf(defs["package"]);

    std::set<std::string> programStages;
    // Walks the enum by number, so its values must be contiguous, with Start first and Summary
    // last. A stage added outside that range needs new bounds here.
    for (int stage = int(Stage::Start); stage <= int(Stage::Summary); ++stage)
        programStages.insert(StageName(Stage(stage)));
    EXPECT_EQ(programStages, stages);
    std::set<std::string> outcomes;
    // The same holds for the outcomes, from Updated to TimedOut.
    for (int outcome = int(RunOutcome::Updated); outcome <= int(RunOutcome::TimedOut); ++outcome)
        outcomes.insert(OutcomeName(RunOutcome(outcome)));
    EXPECT_EQ(outcomes, defs["outcome"]["enum"].get<std::set<std::string>>());
    EXPECT_EQ(kJsonSchemaVersion, defs["schema"]["const"]);

    // | Stage | When | Keys | Keys when they have a value |
    const std::string page = ReadSource("docs/terminal-updater.md");
    const size_t table = page.find("\n| Stage | When | Keys | Keys when they have a value |\n");
    // Must stop the test here: npos + 1 wraps to 0, and the rows would then be read from the top
    // of the page.
    ASSERT_NE(std::string::npos, table) << "docs/terminal-updater.md has no table of the stages";
    std::map<std::string, Keys> fromPage;
    std::istringstream rows(page.substr(table + 1));
    std::string row;
    std::getline(rows, row);  // the heading
    std::getline(rows, row);  // |---|
    // The table ends at the first line that does not begin with a bar.
    while (std::getline(rows, row) && row.rfind("|", 0) == 0) {
        std::vector<std::string> cells;
        // Starts behind the leading bar and cuts at each following one, so "| a | b | c | d |"
        // gives four cells and none after the last bar. Without a closing bar the rest of the row
        // is the last cell, and at is set to the row's size because npos + 1 would start over at
        // 0. A bar inside a cell makes a fifth cell and fails the count.
        for (size_t at = 1; at < row.size();) {
            const size_t end = row.find('|', at);
            cells.push_back(row.substr(at, end - at));
            at = end == std::string::npos ? row.size() : end + 1;
        }
        ASSERT_EQ(4u, cells.size()) << row;
        const std::set<std::string> names = Quoted(cells[0]);
        ASSERT_EQ(1u, names.size()) << row;
        const std::string name = *names.begin();
        // The second cell, When, is prose and is not compared.
        Keys keys{Quoted(cells[2]), Quoted(cells[3])};
        // Said once above the table: every line's first keys, and an event's stage.
        keys.always.insert({"schema", "time"});
        // Rows for the commands' lines have no stage, so the key is added only for names found
        // among the schema's events.
        if (stages.count(name) != 0)
            keys.always.insert("stage");
        // emplace keeps the first entry and reports false for a repeated name, so a doubled row is
        // noticed instead of lost.
        EXPECT_TRUE(fromPage.emplace(name, keys).second) << name << " twice";
    }
    // Comparing whole maps also catches a row without a definition and a definition without a row.
    EXPECT_EQ(fromSchema, fromPage);

    // Its sample lines go to the check against the schema as well.
    std::string samples;
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("{\"schema\":", 0) == 0)
            samples += line + "\n";
    // Parse accepts an empty text, so a page without samples would otherwise pass unnoticed.
    EXPECT_FALSE(samples.empty()) << "docs/terminal-updater.md shows no JSON line";
    jsonlines::Parse(samples);
#endif
}

}  // namespace

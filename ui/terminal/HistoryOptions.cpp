#include "ui/terminal/HistoryOptions.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>

namespace {

// "2026-12-01": four digits of the year, two of the month and two of the day, a
// day that month has (29 February in leap years alone), and nothing else.
bool IsCalendarDay(const std::string& text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    for (const size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (text[i] < '0' || text[i] > '9')
            return false;
    const int year = std::stoi(text.substr(0, 4));
    const int month = std::stoi(text.substr(5, 2));
    const int day = std::stoi(text.substr(8, 2));
    if (month < 1 || month > 12 || day < 1)
        return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int days[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return day <= days[month - 1];
}

}  // namespace

// The record of each update, and the package checked without a Base.
void AddHistoryOptions(CLI::App& app, TerminalOptions& options)
{
    app.add_option("--log", options.logFile,
                   "Also append each update's record (one JSON object a line) to FILE. Example: --log kv73.jsonl")
        ->type_name("FILE");
    app.add_option("--expect-sha256", options.expectSha256,
                   "Refuse a firmware file whose SHA-256 is not HEX: nothing is sent (exit 2). Example: "
                   "--expect-sha256 9f86d0...")
        ->type_name("HEX");
    auto* history = app.add_subcommand(
        "history", "The updates recorded on this computer, newest last (with --json: the records as they are kept).");
    history->fallthrough();  // --port and --json filter and shape it
    // Checked as it is parsed: a day given at all, "" too, must be a day of the calendar.
    history
        ->add_option_function<std::string>(
            "--since",
            [&options](const std::string& day) {
                if (!IsCalendarDay(day))
                    throw CLI::ValidationError("--since " + (day.empty() ? std::string("\"\"") : day),
                                               "give a day of the calendar as 2026-12-01 (UTC)");
                options.since = day;
            },
            "Only the updates from this UTC day on. Example: --since 2026-12-01")
        ->type_name("DATE");
    auto* check = app.add_subcommand("check",
                                     "Check the firmware package without a Base: version line, file, size, pages "
                                     "and SHA-256 (with --json: one object).");
    check->fallthrough();  // --dir, --json, --expect-sha256
}

namespace {

bool IsHex(const std::string& text)
{
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

}  // namespace

bool CheckHistoryOptions(TerminalOptions& options, const GivenCommands& given, ParseResult& parsed)
{
    auto refuse = [&parsed](const std::string& why) { return RefuseUsage(parsed, why); };
    const bool list = given.count(Command::List) != 0;
    const bool check = given.count(Command::Check) != 0;
    for (char& c : options.expectSha256)
        if (c >= 'A' && c <= 'F')
            c = char(c - 'A' + 'a');
    if (!options.expectSha256.empty() && (options.expectSha256.size() != 64 || !IsHex(options.expectSha256)))
        return refuse("--expect-sha256 " + options.expectSha256 + ": give the 64 hex digits of a SHA-256");
    if (given.count(Command::History) != 0 && (options.all || options.repeat || check || list))
        return refuse("history takes no --all or --repeat, and no other command");
    if (check && (!options.ports.empty() || options.all || options.repeat || list))
        return refuse("check takes no ports, --all or --repeat, and no other command");
    return true;
}

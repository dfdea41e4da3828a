#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "ui/CalendarTime.h"
#include "ui/RunEvents.h"

// What a terminal's event is about. Their names in the JSON output (and the
// outcomes' names everywhere) come from StageName and OutcomeName alone.
enum class Stage {
    Start,     // the run begins: files checked, port looked up
    WakeUp,    // port open, the Base told to start its boot loader
    Reset,     // waiting for the reset button (message: the prompt)
    Transfer,  // the boot loader answered (message: its version)
    Page,      // a page is on its way
    Message,   // what the window shows in a box
    Result,    // the run's end (message, caption: the run's last box)
    Next,      // waiting for the next Base on the port
    Notice,    // the program's own word (an interrupt, say)
    Summary,   // one per port at the end; one of no port when no port's run began
};

// Why the session uses the ports it does (a notice before the runs says it).
enum class PortChoice {
    None,        // the notice is about something else
    Option,      // named with --port
    All,         // --all: every port found
    Remembered,  // the port of the last successful update
    OnlyPort,    // the one port found
};

// The choice's name in the JSON output ("reason"); null for None.
const char* PortChoiceName(PortChoice choice);

// One thing that happened on one port, for the terminal's output (live lines, plain
// lines or JSON objects alike).
struct FlashEvent {
    Stage stage = Stage::Notice;
    std::string port;     // the port as the user named it: "COM7", or a device path; empty: the session's own
    int page = 0;         // "page": the page on its way, from 1; "result", "summary": pages accepted
    int pages = 0;        // pages of the firmware, once known
    std::optional<RunOutcome> result;  // "result" and "summary"
    std::string message;  // a box's text, the reset prompt, the boot loader's version line
    std::string caption;  // "message": the box's caption
    bool failure = false; // the message reports a failure (printed on stderr)
    uint32_t elapsedMs = 0;  // "reset": time waited; "result", "summary": time the update took
    int updated = 0;      // "summary", "next": the tally of the port's Bases so far
    int failed = 0;
    PortChoice choice = PortChoice::None;  // "notice": why these ports are used
    bool supportAdvised = false;  // "result": the window's box sent the user to the maker's support
    int64_t timeMs = 0;   // when it happened, in ms since 1970 UTC: stamped as it is reported
};

// "14:02:31": the local time of day of `ms` since 1970 UTC. The terminal's alone:
// in the core, localtime and its lock would come into the window's program too.
std::string LocalTimeOfDay(int64_t ms);

const char* StageName(Stage stage);
// The Base took the whole firmware.
inline bool Succeeded(RunOutcome outcome) { return outcome == RunOutcome::Updated; }
// Cut short on the user's request: neither updated nor failed.
inline bool Interrupted(RunOutcome outcome)
{
    return outcome == RunOutcome::Cancelled || outcome == RunOutcome::Stopped;
}

// Where the runs report to. Called from every port's thread at once.
class IFlashEvents {
public:
    virtual ~IFlashEvents() = default;
    virtual void Report(const FlashEvent& event) = 0;
};

// A notice for a person: on the port's line (the session's own when `port` is
// empty), on standard error when it reports a failure.
void Say(IFlashEvents& events, const std::string& port, const std::string& text, bool failure);

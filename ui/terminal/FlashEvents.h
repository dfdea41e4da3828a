#pragma once
#include <cstdint>
#include <string>

// One thing that happened on one port, for the terminal's output (live lines, plain
// lines or JSON objects alike).
struct FlashEvent {
    std::string stage;    // one of the stage names below
    std::string port;     // the port as the user named it: "COM7", or a device path
    int page = 0;         // "page": the page on its way, from 1
    int pages = 0;        // pages of the firmware, once known
    std::string result;   // "result" and "summary": one of the result names below
    std::string message;  // a box's text, the reset prompt, the boot loader's version line
    std::string caption;  // "message": the box's caption
    bool failure = false; // the message reports a failure (printed on stderr)
    uint32_t elapsedMs = 0;  // "reset": time waited; "result", "summary": time the update took
    int updated = 0;      // "summary", "next": the tally of the port's Bases so far
    int failed = 0;
};

namespace stage {
constexpr const char* kStart = "start";        // the run begins: files checked, port looked up
constexpr const char* kWakeUp = "wake-up";     // port open, the Base told to start its boot loader
constexpr const char* kReset = "reset";        // waiting for the reset button (message: the prompt)
constexpr const char* kTransfer = "transfer";  // the boot loader answered (message: its version)
constexpr const char* kPage = "page";          // a page is on its way
constexpr const char* kMessage = "message";    // what the window shows in a box
constexpr const char* kResult = "result";      // the run's end
constexpr const char* kNext = "next";          // waiting for the next Base on the port
constexpr const char* kNotice = "notice";      // the program's own word (an interrupt, say)
constexpr const char* kSummary = "summary";    // one per port at the end
}  // namespace stage

namespace result {
constexpr const char* kUpdated = "updated";
constexpr const char* kFailed = "failed";
constexpr const char* kCancelled = "cancelled";  // interrupted while waiting for the reset
constexpr const char* kStopped = "stopped";      // interrupted during the transfer
constexpr const char* kTimedOut = "timed-out";   // no reset within --reset-timeout
}  // namespace result

// Where the runs report to. Called from every port's thread at once.
class IFlashEvents {
public:
    virtual ~IFlashEvents() = default;
    virtual void Report(const FlashEvent& event) = 0;
};

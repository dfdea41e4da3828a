/*
 * Turns event values into text: a clock time for a timestamp, fixed lower-case names for stages
 * and port choices. Say packs a sentence into a notice event and hands it to the sink. Nothing is
 * kept between calls except the mutex around the clock conversion.
 */
#include "ui/terminal/FlashEvents.h"

#include <ctime>
#include <mutex>

std::string LocalTimeOfDay(int64_t ms)
{
    // localtime's result is shared by the whole program: one caller at a time here.
    static std::mutex turn;
    const std::time_t seconds = std::time_t(ms / 1000);
    // Stands as it is when localtime gives null, so the text is eight characters either way.
    char text[16] = "--:--:--";
    std::lock_guard<std::mutex> lock(turn);
    if (const std::tm* local = std::localtime(&seconds))
        std::strftime(text, sizeof text, "%H:%M:%S", local);
    return text;
}

const char* StageName(Stage stage)
{
    switch (stage) {
    case Stage::Start:
        return "start";
    case Stage::WakeUp:
        return "wake-up";
    case Stage::Reset:
        return "reset";
    case Stage::Transfer:
        return "transfer";
    case Stage::Page:
        return "page";
    case Stage::Message:
        return "message";
    case Stage::Result:
        return "result";
    case Stage::Next:
        return "next";
    case Stage::Notice:
        return "notice";
    case Stage::Summary:
        return "summary";
    }
    return "notice";
}

const char* PortChoiceName(PortChoice choice)
{
    switch (choice) {
    case PortChoice::Option:
        return "port-option";
    case PortChoice::All:
        return "all";
    case PortChoice::Remembered:
        return "remembered";
    case PortChoice::OnlyPort:
        return "only-port";
    // None leads to the null below, so a caller must test the result before making a string of it.
    case PortChoice::None:
        break;
    }
    return nullptr;
}

void Say(IFlashEvents& events, const std::string& port, const std::string& text, bool failure)
{
    FlashEvent event;
    event.stage = Stage::Notice;
    event.port = port;
    event.message = text;
    event.failure = failure;
    events.Report(event);
}

#include "ui/terminal/FlashEvents.h"

#include <chrono>

int64_t SystemUtcMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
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

#include "ui/terminal/FlashEvents.h"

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

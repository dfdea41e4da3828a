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

const char* OutcomeName(RunOutcome outcome)
{
    switch (outcome) {
    case RunOutcome::Updated:
        return "updated";
    case RunOutcome::OpenFailed:
        return "open-failed";
    case RunOutcome::PortNotFound:
        return "port-not-found";
    case RunOutcome::PackageInvalid:
        return "package-invalid";
    case RunOutcome::ImageFailed:
        return "image-failed";
    case RunOutcome::WrongBootLoader:
        return "wrong-boot-loader";
    case RunOutcome::NoAnswer:
        return "no-answer";
    case RunOutcome::PageRefused:
        return "page-refused";
    case RunOutcome::LinkLost:
        return "link-lost";
    case RunOutcome::Cancelled:
        return "cancelled";
    case RunOutcome::Stopped:
        return "stopped";
    case RunOutcome::TimedOut:
        return "timed-out";
    }
    return "failed";
}

/*
 * Turns each run outcome into a fixed lower-case word, which the history stores as a record's
 * "outcome".
 */
#include "ui/RunEvents.h"

// The result is a string literal: it stays valid for the whole program and is never freed.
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
    case RunOutcome::DeviceGone:
        return "device-gone";
    case RunOutcome::Cancelled:
        return "cancelled";
    case RunOutcome::Stopped:
        return "stopped";
    case RunOutcome::TimedOut:
        return "timed-out";
    }
    // Reached only by a value outside the enumerators; without a default label, compilers can warn
    // of a missing case.
    return "failed";
}

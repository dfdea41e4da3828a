/*
 * Plays the events of update runs into an EndingReport and checks the sentence and the exit code
 * it gives when a signal ends the program. A row of the table holds a closure that feeds the
 * events, the words expected and the code. The loop gives each row a fresh report, so state
 * carries over only between runs inside one row, which is what the last two rows are about.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>

#include "app/qt/EndingReport.h"

namespace {

// The counts stay 0 for runs that end before page counts matter, such as OpenFailed. Port 7
// matches the PortOpened(7) in Transfer.
RunEnd EndOf(RunOutcome outcome, int accepted = 0, int pages = 0)
{
    RunEnd end;
    end.outcome = outcome;
    end.pagesAccepted = accepted;
    end.pages = pages;
    end.port = 7;
    return end;
}

// Leaves the run unfinished, so a caller adds Finished or lets the report see a transfer cut
// short. Pages count from 1: 48 ends with page 48 of 128 on its way, and 0 stops once the boot
// loader has answered, with no page sent.
void Transfer(EndingReport& report, int upToPage)
{
    report.PortOpened(7);
    report.WaitingForReset("prompt");
    report.BootLoaderStarted();
    report.BootLoaderAnswered("TN-BA73-1.00");
    for (int page = 1; page <= upToPage; ++page)
        report.PageOnItsWay(page, 128);
}

// What a program ended from outside says of the Base, and whether it exits with 0:
// only a Base the latest run updated is reported as updated.
TEST(EndingReport, SaysWhatBecameOfTheBase)
{
    struct Case {
        const char* what;
        std::function<void(EndingReport&)> runs;
        const char* fate;
        int exitCode;
    };
    // 143 is 128 + 15, the number of SIGTERM.
    const Case cases[] = {
        {"no run", [](EndingReport&) {}, "no update was under way: the Base was not changed.", 143},
        {"a run waiting for the reset",
         [](EndingReport& r) {
             r.PortOpened(7);
             r.WaitingForReset("prompt");
         },
         "the update waiting for the reset was cancelled: the Base was not changed.", 143},
        {"a transfer cut short", [](EndingReport& r) { Transfer(r, 48); },
         "the transfer could not be finished (page 48 of 128 on its way): the Base may be half-written and needs "
         "another update.",
         143},
        {"a transfer that failed",
         [](EndingReport& r) {
             // Page 58 was on its way but only 57 were accepted: after Finished the sentence takes
             // its count from the RunEnd, not from the last page event.
             Transfer(r, 58);
             r.Finished(EndOf(RunOutcome::NoAnswer, 57, 128));
         },
         "the update failed (no-answer) after 57 of 128 pages: the Base may be half-written and needs another "
         "update.",
         143},
        // The boot loader answered, but no page left: nothing on the Base was written.
        {"a transfer cut short before its first page", [](EndingReport& r) { Transfer(r, 0); },
         "the update was cut short before any page was sent: the Base waits in its boot loader for another "
         "update.",
         143},
        {"a firmware file found gone before the first page",
         [](EndingReport& r) {
             Transfer(r, 0);
             r.Finished(EndOf(RunOutcome::PackageInvalid));
         },
         "the update failed (package-invalid) before any page was sent: the Base waits in its boot loader for "
         "another update.",
         143},
        {"a first page that was not answered",
         [](EndingReport& r) {
             // One page sent is enough for the half-written wording, though none was accepted; the
             // row above, with no page sent, keeps the milder one.
             Transfer(r, 1);
             r.Finished(EndOf(RunOutcome::NoAnswer, 0, 128));
         },
         "the update failed (no-answer) after 0 of 128 pages: the Base may be half-written and needs another "
         "update.",
         143},
        {"an update",
         [](EndingReport& r) {
             Transfer(r, 128);
             r.Finished(EndOf(RunOutcome::Updated, 128, 128));
         },
         "the Base was updated (128 pages).", 0},
        {"a port that would not open, after an update",
         [](EndingReport& r) {
             Transfer(r, 128);
             r.Finished(EndOf(RunOutcome::Updated, 128, 128));
             // No PortOpened comes first: the second Finished alone replaces the earlier success,
             // and the exit code goes from 0 back to 143.
             r.Finished(EndOf(RunOutcome::OpenFailed));
         },
         "the update did not start (open-failed): the Base was not changed.", 143},
        {"a waiting run after an update",
         [](EndingReport& r) {
             Transfer(r, 128);
             r.Finished(EndOf(RunOutcome::Updated, 128, 128));
             r.PortOpened(7);
             r.WaitingForReset("prompt");
         },
         "the update waiting for the reset was cancelled: the Base was not changed.", 143},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EndingReport report;
        c.runs(report);
        EXPECT_EQ(std::string("ended by SIGTERM; ") + c.fate, report.Line("ended by " + SignalName(SIGTERM)));
        // ExitCode is handed the code for an ending without success and gives 0 in its place when
        // the latest run updated the Base.
        EXPECT_EQ(c.exitCode, report.ExitCode(128 + SIGTERM));
    }
}

}  // namespace

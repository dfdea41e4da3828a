#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/ui/UpdateRig.h"
#include "ui/MakerContact.h"
#include "ui/RunEvents.h"

namespace {

using ui_test::UpdateRig;

// Every call the dialog makes on its observer, in order, as short words.
class RecordingObserver final : public IRunObserver {
public:
    void PortOpened(int port) override { calls.push_back("opened COM" + std::to_string(port)); }
    void WaitingForReset(const std::string& prompt) override
    {
        calls.push_back("waiting");
        this->prompt = prompt;
    }
    void BootLoaderStarted() override { calls.push_back("started"); }
    void BootLoaderAnswered(const std::string& version) override { calls.push_back("version " + version); }
    void PageOnItsWay(int page, int pages) override
    {
        calls.push_back("page " + std::to_string(page) + "/" + std::to_string(pages));
        if (clock != nullptr)
            lastPageTick = clock->GetTickCount();
    }
    void PageResent(int page, int send) override
    {
        calls.push_back("resend " + std::to_string(page) + " #" + std::to_string(send));
    }
    void Finished(const RunEnd& end) override
    {
        calls.push_back("end");
        ends.push_back(end);
        if (clock != nullptr)
            endTick = clock->GetTickCount();
    }

    // The calls other than the pages, and the pages counted.
    std::vector<std::string> Stages() const
    {
        std::vector<std::string> stages;
        for (const std::string& call : calls)
            if (call.rfind("page ", 0) != 0)
                stages.push_back(call);
        return stages;
    }
    int PagesOnTheirWay() const
    {
        int pages = 0;
        for (const std::string& call : calls)
            pages += call.rfind("page ", 0) == 0;
        return pages;
    }

    std::vector<std::string> calls;
    std::vector<RunEnd> ends;
    std::string prompt;
    // With a clock: when the newest page went on its way, and when the run ended.
    IClock* clock = nullptr;
    uint32_t lastPageTick = 0;
    uint32_t endTick = 0;
};

struct RunCase {
    const char* name;
    std::function<void(UpdateRig&)> setup;  // before the dialog starts
    std::function<void(UpdateRig&)> beforeBegin;  // after its start-up, before "Begin Update"
    std::vector<std::string> stages;  // the observer's calls, the pages left out
    int pagesOnTheirWay;
    RunOutcome outcome;
    int pagesAccepted;
    int pages;
};

const std::vector<std::string> kUpToTheVersion = {"opened COM7", "waiting", "started", "version TN-BA73-1.00"};

std::vector<std::string> Then(std::vector<std::string> calls, std::initializer_list<const char*> more)
{
    for (const char* call : more)
        calls.push_back(call);
    return calls;
}

// The dialog reports each stage and then its end exactly once, with the pages
// the Base accepted, whatever ends the run.
TEST(RunEvents, EachRunReportsItsStagesAndExactlyOneEnd)
{
    const auto nothing = [](UpdateRig&) {};
    const RunCase cases[] = {
        {"updated", nothing, nothing, Then(kUpToTheVersion, {"end"}), 11, RunOutcome::Updated, 11, 11},
        {"empty version answer accepted",
         [](UpdateRig& rig) { rig.base.Faults().version = basesim::VersionFault::NulFirst; }, nothing,
         {"opened COM7", "waiting", "started", "version ", "end"}, 11, RunOutcome::Updated, 11, 11},
        {"port held by another program", [](UpdateRig& rig) { rig.line.refuseOpen = true; }, nothing, {"end"}, 0,
         RunOutcome::OpenFailed, 0, 0},
        {"firmware file gone before the start", nothing,
         [](UpdateRig& rig) { rig.dir.Remove(UpdateRig::kFirmwareName); }, {"opened COM7", "end"}, 0,
         RunOutcome::PackageInvalid, 0, 0},
        {"page image that cannot be built", [](UpdateRig& rig) { rig.files.lengthDelta = 256; }, nothing,
         {"opened COM7", "end"}, 0, RunOutcome::ImageFailed, 0, 0},
        {"wrong boot loader", [](UpdateRig& rig) { rig.base.Faults().version = basesim::VersionFault::Wrong; },
         nothing, {"opened COM7", "waiting", "started", "end"}, 0, RunOutcome::WrongBootLoader, 0, 0},
        {"no ready byte", [](UpdateRig& rig) { rig.base.Faults().noReady = true; }, nothing,
         Then(kUpToTheVersion, {"end"}), 0, RunOutcome::NoAnswer, 0, 0},
        {"no page answer", [](UpdateRig& rig) { rig.base.Faults().silentAfterPage = 6; }, nothing,
         Then(kUpToTheVersion, {"end"}), 8, RunOutcome::NoAnswer, 7, 11},
        {"a page answered wrongly", [](UpdateRig& rig) { rig.base.Faults().garbagePage = 3; }, nothing,
         Then(kUpToTheVersion, {"end"}), 4, RunOutcome::PageRefused, 3, 11},
        {"a page refused at every send",
         [](UpdateRig& rig) {
             rig.base.Faults().refusePage = 2;
             rig.base.Faults().refuseCount = 5;
         },
         nothing, Then(kUpToTheVersion, {"resend 3 #2", "resend 3 #3", "resend 3 #4", "resend 3 #5", "end"}), 3,
         RunOutcome::PageRefused, 2, 11},
        {"end marker that never leaves the host", [](UpdateRig& rig) { rig.line.drainStalls = true; }, nothing,
         Then(kUpToTheVersion, {"end"}), 11, RunOutcome::LinkLost, 11, 11},
        {"stop requested", nothing, [](UpdateRig& rig) { rig.dlg->RequestTransferStop(); },
         Then(kUpToTheVersion, {"end"}), 0, RunOutcome::Stopped, 0, 11},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateRig rig;
        RecordingObserver observer;
        rig.observer = &observer;
        c.setup(rig);
        rig.Start();
        c.beforeBegin(rig);
        rig.Press(1006);
        EXPECT_TRUE(rig.RunToIdle());
        EXPECT_EQ(c.stages, observer.Stages());
        EXPECT_EQ(c.pagesOnTheirWay, observer.PagesOnTheirWay());
        ASSERT_EQ(1u, observer.ends.size());
        EXPECT_EQ(c.outcome, observer.ends[0].outcome);
        EXPECT_EQ(c.pagesAccepted, observer.ends[0].pagesAccepted);
        EXPECT_EQ(c.pages, observer.ends[0].pages);
        if (c.outcome == RunOutcome::OpenFailed) {
            EXPECT_EQ(rig.dlg->m_Serial.LastOpenFailure(), observer.ends[0].openFailure);
        }
        if (!observer.prompt.empty()) {
            EXPECT_EQ(rig.dlg->m_ResetPrompt, observer.prompt);
        }
        // The end says whether the box the user saw sent them to the maker's support.
        ASSERT_FALSE(rig.host.boxes.empty());
        EXPECT_EQ(rig.host.boxes.back().text.find(maker::SupportContact()) != std::string::npos,
                  observer.ends[0].supportAdvised);
    }
}

// A read the device refuses under the transfer: the window's box as for a
// refused page, the end a lost link.
TEST(RunEvents, AReadTheDeviceRefusesIsALostLink)
{
    size_t healthyReads = 0;
    {
        UpdateRig rig;
        rig.Start();
        rig.Press(1006);
        ASSERT_TRUE(rig.RunToIdle());
        healthyReads = size_t(rig.line.reads);
    }
    UpdateRig rig;
    RecordingObserver observer;
    rig.observer = &observer;
    rig.line.failReadAt = int(healthyReads);  // the last page's answer
    rig.Start();
    rig.Press(1006);
    ASSERT_TRUE(rig.RunToIdle());
    ASSERT_EQ(1u, observer.ends.size());
    EXPECT_EQ(RunOutcome::LinkLost, observer.ends[0].outcome);
    EXPECT_EQ(10, observer.ends[0].pagesAccepted);
    ASSERT_EQ(1u, rig.host.boxes.size());
    EXPECT_EQ(0u, rig.host.boxes[0].text.find("Invalid ready response from the Tarnel KV7.3 Base."));
}

// A device that goes away (an adapter pulled) ends the run at the next look, as
// its driver says so: during the wait as "Cancel Update" ends it, without a box;
// during the transfer with the box of an answer that did not come, without
// waiting out the answer's limit. A driver that cannot tell changes nothing.
TEST(RunEvents, ADeviceThatGoesEndsTheRunAtOnce)
{
    struct GoneCase {
        const char* name;
        bool driverTells;
        int pullAfterPages;  // negative: pulled during the wait for the reset
        // Expected: the end (none while a run still waits), pages accepted, the
        // box's first line ("" for no box), and whether the answer's limit ran out.
        std::optional<RunOutcome> outcome;
        int pagesAccepted;
        const char* box;
        bool limitRanOut;
    };
    const GoneCase cases[] = {
        {"pulled during the wait", true, -1, RunOutcome::DeviceGone, 0, "", false},
        {"pulled during the transfer", true, 3, RunOutcome::DeviceGone, 3, "No response from the Tarnel KV7.3 Base.",
         false},
        {"pulled during the wait, a driver that cannot tell", false, -1, std::nullopt, 0, "", false},
        {"pulled during the transfer, a driver that cannot tell", false, 3, RunOutcome::NoAnswer, 3,
         "No response from the Tarnel KV7.3 Base.", true},
    };
    for (const GoneCase& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateRig rig;
        RecordingObserver observer;
        rig.observer = &observer;
        observer.clock = &rig.clock;
        rig.line.goneUnseen = !c.driverTells;
        rig.line.pullAfterPages = c.pullAfterPages;
        if (c.pullAfterPages < 0)
            rig.base.SetResetDelay(-1);  // nobody presses Reset
        rig.Start();
        rig.Press(1006);
        if (c.pullAfterPages < 0) {
            rig.TickOnly();
            rig.TickOnly();
            ASSERT_TRUE(observer.ends.empty());
            rig.line.unplugged = true;
            rig.TickOnly();
            rig.loop.RunPosted();
        } else {
            ASSERT_TRUE(rig.RunToIdle());
        }
        if (!c.outcome) {
            // The wait goes on, as it did before the device went; Cancel still ends it.
            EXPECT_TRUE(observer.ends.empty());
            EXPECT_EQ(1, rig.dlg->m_WaitingForBootLoader);
            EXPECT_EQ("Cancel Update", rig.host.Text(1006));
            continue;
        }
        ASSERT_EQ(1u, observer.ends.size());
        EXPECT_EQ(*c.outcome, observer.ends[0].outcome);
        EXPECT_EQ(c.pagesAccepted, observer.ends[0].pagesAccepted);
        EXPECT_EQ(UpdateRig::kPort, observer.ends[0].port);
        if (c.box[0] == '\0') {
            EXPECT_TRUE(rig.host.boxes.empty());
            EXPECT_FALSE(observer.ends[0].supportAdvised);
            EXPECT_EQ("", rig.host.Text(1011)) << "the prompt is not left blinking";
        } else {
            ASSERT_EQ(1u, rig.host.boxes.size());
            EXPECT_EQ(0u, rig.host.boxes[0].text.find(c.box)) << rig.host.boxes[0].text;
            EXPECT_TRUE(observer.ends[0].supportAdvised);
        }
        // The port is let go at once, and the window is ready for another try.
        EXPECT_FALSE(rig.line.open);
        EXPECT_EQ(0, rig.dlg->m_WaitingForBootLoader);
        EXPECT_FALSE(rig.PageImageExists());
        EXPECT_EQ("Begin Update", rig.host.Text(1006));
        EXPECT_TRUE(rig.host.Enabled(1006));
        EXPECT_TRUE(rig.host.Enabled(2));
        EXPECT_TRUE(rig.host.Enabled(1012));
        if (c.pullAfterPages >= 0) {
            // The page's answer was awaited for its whole limit only where the driver could not tell.
            const uint32_t waited = observer.endTick - observer.lastPageTick;
            EXPECT_EQ(c.limitRanOut, waited >= 3000) << waited << " ms";
        }
    }
}

// The ends the driver decides are its own: a cancel reports none, neither does
// the cancel that follows a page image that could not be built; a package found
// unusable at the start is reported there, before any run.
TEST(RunEvents, CancelReportsNoEndAndAnUnusablePackageIsReportedAtTheStart)
{
    {
        UpdateRig rig;
        RecordingObserver observer;
        rig.observer = &observer;
        rig.base.SetResetDelay(-1);  // nobody presses the reset button
        rig.Start();
        rig.Press(1006);
        rig.loop.Ticks(4);
        rig.Press(1006);  // "Cancel Update"
        EXPECT_EQ(0, rig.dlg->m_WaitingForBootLoader);
        EXPECT_EQ((std::vector<std::string>{"opened COM7", "waiting"}), observer.calls);
    }
    {
        UpdateRig rig;
        RecordingObserver observer;
        rig.observer = &observer;
        rig.dir.Remove("Tarnel_KV73_Base.txt");
        rig.Start();
        ASSERT_EQ(1u, observer.ends.size());
        EXPECT_EQ(RunOutcome::PackageInvalid, observer.ends[0].outcome);
        EXPECT_EQ((std::vector<std::string>{"end"}), observer.calls);
    }
}

// The observer only listens: with or without one the window shows the same
// boxes and puts the same bytes on the line at the same times.
TEST(RunEvents, AnObserverChangesNothingTheWindowDoes)
{
    for (const auto& c : ui_test::kLineFaultCases) {
        SCOPED_TRACE(c.name);
        UpdateRig plain;
        UpdateRig observed;
        RecordingObserver observer;
        observed.observer = &observer;
        for (UpdateRig* rig : {&plain, &observed}) {
            c.setup(rig->base);
            rig->Start();
            rig->Press(1006);
            ASSERT_TRUE(rig->RunToIdle());
        }
        const auto& a = plain.line.Link().Transcript();
        const auto& b = observed.line.Link().Transcript();
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_TRUE(a[i].dir == b[i].dir && a[i].value == b[i].value && a[i].sentUs == b[i].sentUs) << i;
        ASSERT_EQ(plain.host.boxes.size(), observed.host.boxes.size());
        for (size_t i = 0; i < plain.host.boxes.size(); ++i)
            EXPECT_EQ(plain.host.boxes[i].text, observed.host.boxes[i].text);
        EXPECT_EQ(plain.clock.Now(), observed.clock.Now());
        EXPECT_EQ(1u, observer.ends.size());
    }
}

}  // namespace

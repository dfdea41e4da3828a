#include <gtest/gtest.h>

#include <functional>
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
    }
    void PageResent(int page, int send) override
    {
        calls.push_back("resend " + std::to_string(page) + " #" + std::to_string(send));
    }
    void Finished(const RunEnd& end) override
    {
        calls.push_back("end");
        ends.push_back(end);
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

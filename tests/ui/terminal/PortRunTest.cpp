#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "serial/LineWait.h"
#include "tests/doubles/VirtualRunTimer.h"
#include "tests/ui/UpdateRig.h"
#include "ui/ForwardingDialogHost.h"
#include "ui/terminal/FlashEvents.h"
#include "ui/terminal/PortRun.h"

namespace {

using ui_test::UpdateRig;

class RecordedEvents final : public IFlashEvents {
public:
    void Report(const FlashEvent& event) override { events.push_back(event); }
    std::vector<FlashEvent> events;
};

// A terminal run's services on one rig: its clock, line, files and settings, a
// blocking idle and a timer on the rig's virtual time.
struct TerminalServices {
    explicit TerminalServices(UpdateRig& rig)
        : timer(rig.clock), services{rig.clock, rig.settings, rig.files, rig.driver, rig.ports, rig.peer, idle, timer}
    {
        config.port = UpdateRig::kPort;
        config.label = "COM7";
        config.programDir = rig.dir.Dir();
        config.tempDir = rig.temp.Dir();
    }
    BlockingLineIdle idle;
    VirtualRunTimer timer;
    RunServices services;
    PortRunConfig config;
};

struct Outcome {
    std::vector<basesim::BaseLink::WireByte> wire;
    std::vector<std::pair<std::string, std::string>> boxes;  // text, caption
    std::vector<uint8_t> image;
    bool portOpen = true;
    bool pageImageLeft = true;
};

using FaultCase = ui_test::LineFaultCase;
using ui_test::kLineFaultCases;

// The window: the dialog on the in-memory host and its message loop, blocking
// line waits as the terminal has them.
Outcome ThroughTheWindow(const FaultCase& c)
{
    UpdateRig rig;
    c.setup(rig.base);
    BlockingLineIdle idle;
    rig.lineIdle = &idle;
    rig.loop.ticksPerBox = 0;
    rig.Start();
    rig.Press(1006);
    EXPECT_TRUE(rig.RunToIdle());
    Outcome outcome;
    outcome.wire = rig.line.Link().Transcript();
    for (const auto& box : rig.host.boxes)
        outcome.boxes.emplace_back(box.text, box.caption);
    outcome.image = rig.base.Image();
    outcome.portOpen = rig.line.open;
    outcome.pageImageLeft = rig.PageImageExists();
    return outcome;
}

// The terminal: PortRun on the same rig's clock, line, files and settings.
Outcome ThroughPortRun(const FaultCase& c, std::vector<FlashEvent>* events = nullptr)
{
    UpdateRig rig;
    c.setup(rig.base);
    TerminalServices terminal(rig);
    RecordedEvents recorded;
    PortRun run(terminal.services, terminal.config, recorded);
    run.Run();
    Outcome outcome;
    outcome.wire = rig.line.Link().Transcript();
    for (const FlashEvent& event : recorded.events)
        if (event.stage == Stage::Message)
            outcome.boxes.emplace_back(event.message, event.caption);
    outcome.image = rig.base.Image();
    outcome.portOpen = rig.line.open;
    outcome.pageImageLeft = rig.PageImageExists();
    if (events != nullptr)
        *events = recorded.events;
    return outcome;
}

// Every byte the terminal run puts on the line is the window's, at the same
// speed and the same time, whatever the Base does.
TEST(TerminalPortRun, PutsTheWindowsBytesOnTheLineAtTheSameTimes)
{
    for (const FaultCase& c : kLineFaultCases) {
        SCOPED_TRACE(c.name);
        const Outcome window = ThroughTheWindow(c);
        const Outcome terminal = ThroughPortRun(c);
        EXPECT_EQ(window.boxes, terminal.boxes);
        EXPECT_EQ(window.image, terminal.image);
        EXPECT_FALSE(terminal.portOpen);
        EXPECT_FALSE(terminal.pageImageLeft);
        ASSERT_FALSE(window.wire.empty());
        const size_t common = std::min(window.wire.size(), terminal.wire.size());
        for (size_t i = 0; i < common; ++i) {
            const auto& a = window.wire[i];
            const auto& b = terminal.wire[i];
            ASSERT_TRUE(a.dir == b.dir && a.value == b.value && a.baud == b.baud && a.sentUs == b.sentUs)
                << "byte " << i << ": window " << int(a.value) << " at " << a.baud << " baud, " << a.sentUs
                << " us; terminal " << int(b.value) << " at " << b.baud << " baud, " << b.sentUs << " us";
        }
        EXPECT_EQ(window.wire.size(), terminal.wire.size());
    }
}

// What the run tells its reporter: the stages in order, every page counted up,
// and a result that matches the window's box.
TEST(TerminalPortRun, ReportsStagesPagesAndTheResult)
{
    struct Expected {
        RunOutcome result;
        int lastPage;  // of the page events
    };
    const Expected expected[] = {{RunOutcome::Updated, 11}, {RunOutcome::Updated, 11}, {RunOutcome::NoAnswer, 8}};
    for (size_t k = 0; k < std::size(kLineFaultCases); ++k) {
        SCOPED_TRACE(kLineFaultCases[k].name);
        std::vector<FlashEvent> events;
        ThroughPortRun(kLineFaultCases[k], &events);
        std::vector<Stage> stages;
        int page = 0;
        for (const FlashEvent& event : events) {
            EXPECT_EQ("COM7", event.port);
            if (stages.empty() || stages.back() != event.stage)
                stages.push_back(event.stage);
            if (event.stage == Stage::Page) {
                EXPECT_EQ(page + 1, event.page) << "pages count up by one, resends are not reported again";
                EXPECT_EQ(11, event.pages);
                page = event.page;
            }
        }
        EXPECT_EQ(expected[k].lastPage, page);
        const std::vector<Stage> order = {Stage::Start, Stage::WakeUp,  Stage::Reset, Stage::Transfer,
                                          Stage::Page,  Stage::Message, Stage::Result};
        EXPECT_EQ(order, stages);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(expected[k].result, events.back().result);
        const FlashEvent& transfer = events[3];
        EXPECT_EQ("Boot loader version  =  TN-BA73-1.00", transfer.message);
    }
}

}  // namespace

namespace {

// Stands between the dialog and the terminal's host and rewords the window:
// every line text, box text and caption reaches the terminal changed, the
// boxes' icons swapped and every control's enabled state the other way round.
class RewordingHost final : public ForwardingDialogHost {
public:
    explicit RewordingHost(IDialogHost& inner) : ForwardingDialogHost(inner) {}

    static std::string Reword(const std::string& text) { return text.empty() ? text : "(reworded) " + text + " ~"; }

    void SetTitle(const std::string& text) override { ForwardingDialogHost::SetTitle(Reword(text)); }
    void SetItemText(int id, const std::string& text) override { ForwardingDialogHost::SetItemText(id, Reword(text)); }
    void EnableItem(int id, bool enable) override { ForwardingDialogHost::EnableItem(id, !enable); }
    int ShowMessageBox(const std::string& text, const char* caption, unsigned type) override
    {
        const std::string newCaption = Reword(caption != nullptr ? caption : "the program");
        unsigned swapped = type & ~(kMbIconInformation | kMbIconWarning);
        if ((type & kMbIconInformation) != 0)
            swapped |= kMbIconWarning;
        else
            swapped |= kMbIconInformation;
        return ForwardingDialogHost::ShowMessageBox(Reword(text), newCaption.c_str(), swapped);
    }
    void AppendSystemMenuItem(unsigned id, const std::string& text) override
    {
        ForwardingDialogHost::AppendSystemMenuItem(id, Reword(text));
    }
};

// What a terminal run came to, as its events tell it.
struct Told {
    RunOutcome outcome = RunOutcome::Updated;
    int pagesSent = 0;
    int pages = 0;
    std::vector<Stage> stages;           // every event's stage, in order
    std::vector<int> pageEvents;         // the pages reported on their way
    std::vector<bool> messageFailures;   // each box: a failure?
    std::vector<std::string> messages;   // each box's text
    std::vector<std::string> notices;    // the terminal's own words
    std::string transferNote;            // the boot loader's version line
};

struct TerminalCase {
    const char* name;
    void (*setup)(UpdateRig& rig, PortRunConfig& config);
    RunOutcome outcome;
    int pagesSent;
    int pages;
};

const TerminalCase kTerminalCases[] = {
    {"updated", [](UpdateRig&, PortRunConfig&) {}, RunOutcome::Updated, 11, 11},
    {"port held by another program", [](UpdateRig& rig, PortRunConfig&) { rig.line.refuseOpen = true; },
     RunOutcome::OpenFailed, 0, 0},
    {"port not found", [](UpdateRig&, PortRunConfig& config) { config.port = 8; }, RunOutcome::PortNotFound, 0, 0},
    {"no description file", [](UpdateRig& rig, PortRunConfig&) { rig.dir.Remove("Tarnel_KV73_Base.txt"); },
     RunOutcome::PackageInvalid, 0, 0},
    {"wrong boot loader",
     [](UpdateRig& rig, PortRunConfig&) { rig.base.Faults().version = basesim::VersionFault::Wrong; },
     RunOutcome::WrongBootLoader, 0, 0},
    {"no page answer", [](UpdateRig& rig, PortRunConfig&) { rig.base.Faults().silentAfterPage = 6; },
     RunOutcome::NoAnswer, 7, 11},
    {"a page refused at every send",
     [](UpdateRig& rig, PortRunConfig&) {
         rig.base.Faults().refusePage = 2;
         rig.base.Faults().refuseCount = 5;
     },
     RunOutcome::PageRefused, 2, 11},
    {"no reset within the time limit",
     [](UpdateRig& rig, PortRunConfig& config) {
         rig.base.SetResetDelay(-1);
         config.resetTimeoutMs = 4000;
     },
     RunOutcome::TimedOut, 0, 0},
};

Told RunOnTheTerminal(const TerminalCase& c, bool reworded)
{
    UpdateRig rig;
    TerminalServices terminal(rig);
    c.setup(rig, terminal.config);
    if (reworded)
        terminal.config.wrapHost = [](IDialogHost& host) { return std::make_unique<RewordingHost>(host); };
    RecordedEvents recorded;
    PortRun run(terminal.services, terminal.config, recorded);
    Told told;
    told.outcome = run.Run();
    told.pagesSent = run.PagesSent();
    told.pages = run.Pages();
    for (const FlashEvent& event : recorded.events) {
        told.stages.push_back(event.stage);
        if (event.stage == Stage::Page)
            told.pageEvents.push_back(event.page);
        if (event.stage == Stage::Message) {
            told.messageFailures.push_back(event.failure);
            told.messages.push_back(event.message);
        }
        if (event.stage == Stage::Notice)
            told.notices.push_back(event.message);
        if (event.stage == Stage::Transfer)
            told.transferNote = event.message;
        if (event.stage == Stage::Result) {
            EXPECT_EQ(told.outcome, event.result);
            EXPECT_EQ(run.PagesSent(), event.page);
            EXPECT_EQ(run.Pages(), event.pages);
        }
    }
    return told;
}

// Rewording the window (its texts, captions, icons and enabled states) changes
// nothing the terminal decides: the result, the pages and every stage are the
// same; only the boxes' texts, which it passes on, differ.
TEST(TerminalPortRun, RewordingTheWindowChangesNoOutcome)
{
    for (const TerminalCase& c : kTerminalCases) {
        SCOPED_TRACE(c.name);
        const Told plain = RunOnTheTerminal(c, false);
        const Told reworded = RunOnTheTerminal(c, true);
        EXPECT_EQ(c.outcome, plain.outcome);
        EXPECT_EQ(c.pagesSent, plain.pagesSent);
        EXPECT_EQ(c.pages, plain.pages);

        EXPECT_EQ(plain.outcome, reworded.outcome);
        EXPECT_EQ(plain.pagesSent, reworded.pagesSent);
        EXPECT_EQ(plain.pages, reworded.pages);
        EXPECT_EQ(plain.stages, reworded.stages);
        EXPECT_EQ(plain.pageEvents, reworded.pageEvents);
        EXPECT_EQ(plain.messageFailures, reworded.messageFailures);
        EXPECT_EQ(plain.notices, reworded.notices);
        EXPECT_EQ(plain.transferNote, reworded.transferNote);
        ASSERT_EQ(plain.messages.size(), reworded.messages.size());
        for (const std::string& text : reworded.messages)
            EXPECT_EQ(0u, text.find("(reworded) ")) << "the boxes are passed on as the window words them";

        // Where the window's text points at its own buttons, or has none, the terminal says what to do.
        const bool hinted = c.outcome == RunOutcome::OpenFailed || c.outcome == RunOutcome::PortNotFound ||
                            c.outcome == RunOutcome::TimedOut;
        EXPECT_EQ(hinted ? 1u : 0u, plain.notices.size());
        // Only the success box is no failure.
        for (bool failure : plain.messageFailures)
            EXPECT_EQ(c.outcome != RunOutcome::Updated, failure);
        ASSERT_FALSE(plain.stages.empty());
        EXPECT_EQ(Stage::Start, plain.stages.front());
        EXPECT_EQ(Stage::Result, plain.stages.back());
        EXPECT_EQ(1, std::count(plain.stages.begin(), plain.stages.end(), Stage::Result));
    }
}

}  // namespace

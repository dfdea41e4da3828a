#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/LineWait.h"
#include "tests/doubles/VirtualRunTimer.h"
#include "tests/ui/UpdateRig.h"
#include "ui/terminal/FlashEvents.h"
#include "ui/terminal/PortRun.h"

namespace {

using ui_test::UpdateRig;

class RecordedEvents final : public IFlashEvents {
public:
    void Report(const FlashEvent& event) override { events.push_back(event); }
    std::vector<FlashEvent> events;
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
    BlockingLineIdle idle;
    VirtualRunTimer timer(rig.clock);
    RunServices services{rig.clock, rig.settings, rig.files, rig.driver, rig.ports, rig.peer, idle, timer};
    PortRunConfig config;
    config.port = UpdateRig::kPort;
    config.label = "COM7";
    config.programDir = rig.dir.Dir();
    config.tempDir = rig.temp.Dir();
    RecordedEvents recorded;
    PortRun run(services, config, recorded);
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

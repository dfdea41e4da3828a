#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/ui/UpdateRig.h"

namespace {

using ui_test::UpdateRig;
using Where = FakeMessageLoop::Where;

const char* const kPrompt = "Press & release the Tarnel Base Reset button to start update.";
const std::vector<int> kFilledButtons = {2001, 2002, 2003};

struct ControllerTest : ::testing::Test {
    UpdateRig rig;
    FakeDialogHost& host = rig.host;

    CVELT_UpdateDlg& Dlg() { return *rig.dlg; }

    // Idle after a run: every control a user may touch is back.
    void ExpectIdleControls()
    {
        EXPECT_EQ(0, Dlg().m_WaitingForBootLoader);
        EXPECT_EQ(0, Dlg().m_BootLoaderAnswered);
        EXPECT_EQ("Begin Update", host.Text(1006));
        for (int id : {1006, 2, 1012, 1016})
            EXPECT_TRUE(host.Enabled(id)) << id;
        for (int id : kFilledButtons)
            EXPECT_TRUE(host.Enabled(id)) << id;
        EXPECT_TRUE(host.MenuItemEnabled(0xF060));
        EXPECT_TRUE(host.MenuItemEnabled(16));
        EXPECT_FALSE(rig.line.open);
        EXPECT_FALSE(rig.PageImageExists());
        EXPECT_EQ(0, host.waitCursorDepth);
    }

    // A run waits for the boot loader: only "Cancel Update" and the chosen port are usable.
    void ExpectWaitingControls()
    {
        EXPECT_EQ(1, Dlg().m_WaitingForBootLoader);
        EXPECT_EQ("Cancel Update", host.Text(1006));
        EXPECT_TRUE(host.Enabled(1006));
        EXPECT_TRUE(host.Enabled(UpdateRig::kPortButton));
        for (int id : {2001, 2003, 2, 1012, 1016})
            EXPECT_FALSE(host.Enabled(id)) << id;
        EXPECT_FALSE(host.MenuItemEnabled(0xF060));
        EXPECT_FALSE(host.MenuItemEnabled(16));
        EXPECT_TRUE(rig.line.open);
        EXPECT_EQ(38400u, rig.line.hostSettings.BaudRate);
    }

    void ExpectSuccess()
    {
        EXPECT_EQ(UpdateRig::kPort, rig.settings.values["Settings\\ComPort"]);
        EXPECT_EQ("Tarnel KV7.3 Base firmware successfully updated", host.Text(1011));
        ASSERT_FALSE(host.boxes.empty());
        EXPECT_EQ("Firmware Update Complete", host.boxes.back().caption);
        EXPECT_EQ("The Tarnel KV7.3 Base firmware has been successfully updated.     ", host.boxes.back().text);
        EXPECT_EQ(rig.ExpectedImage(), rig.base.Image());
        ExpectIdleControls();
    }
};

TEST_F(ControllerTest, FullRunUpdatesTheBaseAndRestoresTheDialog)
{
    rig.settings.values.clear();  // no port remembered yet: the command line names it
    rig.Start(UpdateRig::kPort);
    rig.Press(1006);
    ExpectWaitingControls();
    for (int id : {1007, 1010, 1011, 1014})
        EXPECT_EQ("", host.Text(id)) << id;
    EXPECT_TRUE(rig.PageImageExists());
    EXPECT_EQ(0, host.waitCursorDepth);
    EXPECT_GE(host.waitCursorMax, 1);

    ASSERT_TRUE(rig.RunToIdle());
    ExpectSuccess();
    EXPECT_EQ(1, rig.base.CompletedUpdates());
    EXPECT_EQ(1u, host.boxes.size());
    // Every tick after the answer, in message boxes or in the transfer's pump, did nothing.
    EXPECT_EQ(0, rig.loop.ActiveTicksIn(Where::Pump));
    EXPECT_EQ(0, rig.loop.ActiveTicksIn(Where::MessageBox));
}

TEST_F(ControllerTest, FullRunAcrossTheTickCounterWrap)
{
    rig.clock.Set(0xFFFFFFFFu - 2500);
    rig.Start();
    rig.Press(1006);
    ASSERT_TRUE(rig.RunToIdle());
    ExpectSuccess();
}

// The programs' blocking waits must not move a byte from where the busy spin put
// it: the sleeps pass the same virtual time as the spins, and a device that
// cannot block (the simulated line) leaves the waits for answers as they were.
TEST(ControllerLineIdle, BlockingWaitsPutTheSameBytesOnTheLineAtTheSameTimes)
{
    struct Run {
        std::vector<basesim::BaseLink::WireByte> wire;
        std::vector<uint32_t> pauses;
        std::string status;
    };
    auto run = [](const ui_test::LineFaultCase& c, ILineIdle* idle) {
        UpdateRig rig;
        c.setup(rig.base);
        rig.lineIdle = idle;
        rig.Start();
        rig.Press(1006);
        EXPECT_TRUE(rig.RunToIdle());
        return Run{rig.line.Link().Transcript(), rig.clock.pauses, rig.host.Text(1011)};
    };
    for (const ui_test::LineFaultCase& c : ui_test::kLineFaultCases) {
        SCOPED_TRACE(c.name);
        BlockingLineIdle blocking;
        const Run spun = run(c, nullptr);
        const Run blocked = run(c, &blocking);
        EXPECT_TRUE(spun.pauses.empty()) << "a spin sleeps nowhere";
        EXPECT_FALSE(blocked.pauses.empty()) << "the blocking waits sleep";
        EXPECT_EQ(spun.status, blocked.status);
        ASSERT_EQ(spun.wire.size(), blocked.wire.size());
        for (size_t i = 0; i < spun.wire.size(); ++i) {
            const auto& a = spun.wire[i];
            const auto& b = blocked.wire[i];
            ASSERT_TRUE(a.dir == b.dir && a.value == b.value && a.baud == b.baud && a.sentUs == b.sentUs)
                << "byte " << i << ": " << int(a.value) << " at " << a.sentUs << " us, now " << int(b.value)
                << " at " << b.sentUs << " us";
        }
    }
}

TEST_F(ControllerTest, CancelWhileWaitingRestoresEverythingAndSendsNothing)
{
    rig.base.SetResetDelay(-1);  // nobody presses the reset button
    rig.Start();
    rig.Press(1006);
    rig.loop.Ticks(6);
    ASSERT_EQ(1, Dlg().m_WaitingForBootLoader);
    const size_t sentBefore = rig.SentToBase().size();

    rig.Press(1006);  // "Cancel Update"
    EXPECT_EQ(sentBefore, rig.SentToBase().size());
    EXPECT_EQ("", host.Text(1011));
    EXPECT_EQ("", host.Text(1014));
    ExpectIdleControls();
    EXPECT_TRUE(host.boxes.empty());

    // Later ticks do nothing; the port stays closed.
    rig.loop.Ticks(4);
    EXPECT_EQ(sentBefore, rig.SentToBase().size());
    EXPECT_EQ("", host.Text(1011));
}

TEST_F(ControllerTest, PortThatCannotBeOpenedTwiceGivesTheBoxAndChangesNothing)
{
    rig.Start();
    rig.line.refuseOpen = true;  // held by a program that is not the serial test program
    const auto controlsBefore = host.controls;
    const auto menuBefore = host.systemMenuEnabled;

    rig.Press(1006);
    EXPECT_EQ(2, rig.driver.attempts);
    EXPECT_TRUE(rig.clock.pauses.empty());  // nobody was asked to let go, so no pause
    ASSERT_EQ(1u, host.boxes.size());
    EXPECT_EQ("Unable to open serial port COM7     ", host.boxes[0].text);
    EXPECT_EQ("Firmware Update Error", host.boxes[0].caption);
    EXPECT_EQ(kMbIconWarning | kMbOk, host.boxes[0].type);
    EXPECT_EQ(1, host.boxes[0].waitCursorDepth);  // the wait cursor spans the whole start
    EXPECT_EQ(controlsBefore, host.controls);
    EXPECT_EQ(menuBefore, host.systemMenuEnabled);
    EXPECT_EQ(0, Dlg().m_WaitingForBootLoader);
    EXPECT_TRUE(rig.SentToBase().empty());
    EXPECT_FALSE(rig.PageImageExists());
    EXPECT_EQ(0, rig.loop.ActiveTicksIn(Where::MessageBox));
    EXPECT_EQ(0, host.waitCursorDepth);
}

TEST_F(ControllerTest, PortBorrowedFromTheTestProgramIsGivenBackOnCancel)
{
    rig.peer.HoldPort();
    rig.base.SetResetDelay(-1);
    rig.Start();
    rig.Press(1006);
    ExpectWaitingControls();
    const uint64_t peerWindow = rig.peer.windows.windows[0].handle;
    ASSERT_EQ(1u, rig.peer.windows.posted.size());
    EXPECT_EQ((FakePeerNotices::Notice{peerWindow, PORT_RELEASE, 7}), rig.peer.windows.posted[0]);
    EXPECT_EQ(std::vector<uint32_t>{1000u}, rig.clock.pauses);
    EXPECT_EQ(2, rig.driver.attempts);

    rig.loop.Ticks(3);
    rig.Press(1006);
    ASSERT_EQ(2u, rig.peer.windows.posted.size());
    EXPECT_EQ((FakePeerNotices::Notice{peerWindow, PORT_RECLAIM, 7}), rig.peer.windows.posted[1]);
    EXPECT_EQ(0, rig.peer.reclaimedWhileOpen);
    EXPECT_EQ(-1, Dlg().m_LentPort);
    ExpectIdleControls();
}

TEST_F(ControllerTest, PortBorrowedFromTheTestProgramIsGivenBackAfterTheTransfer)
{
    rig.peer.HoldPort("halvex linkprobe v2");
    rig.Start();
    rig.Press(1006);
    ASSERT_TRUE(rig.RunToIdle());
    ExpectSuccess();
    ASSERT_EQ(2u, rig.peer.windows.posted.size());
    EXPECT_EQ(PORT_RELEASE, rig.peer.windows.posted[0].kind);
    EXPECT_EQ(PORT_RECLAIM, rig.peer.windows.posted[1].kind);
    EXPECT_EQ(0, rig.peer.reclaimedWhileOpen);
}

TEST_F(ControllerTest, PageImageThatCannotBeBuiltIsReportedOnceThenTheRunIsCancelled)
{
    rig.files.lengthDelta = 256;  // the copy falls one page short of the count
    rig.Start();
    rig.Press(1006);
    ASSERT_EQ(1u, host.boxes.size());
    EXPECT_NE(std::string::npos, host.boxes[0].text.find("Invalid binary output file"));
    // The posted cancel has run: the dialog looks as after "Cancel Update".
    EXPECT_TRUE(host.posted.empty());
    ExpectIdleControls();
    EXPECT_EQ("", host.Text(1011));
    // No poll went out: the tick in the box found no run, and the run ended before any tick.
    EXPECT_EQ(0u, rig.PollsSent());
    EXPECT_EQ(1, rig.loop.TicksIn(Where::MessageBox));
    EXPECT_EQ(0, rig.loop.ActiveTicksIn(Where::MessageBox));
    rig.loop.Ticks(3);
    EXPECT_EQ(1u, host.boxes.size());
    EXPECT_EQ(0u, rig.PollsSent());
}

TEST_F(ControllerTest, FirmwareFileRemovedAfterStartStopsTheStartAtTheCheck)
{
    rig.Start();
    rig.dir.Remove(UpdateRig::kFirmwareName);
    rig.Press(1006);
    ASSERT_EQ(1u, host.boxes.size());
    EXPECT_EQ("Tarnel KV7.3 Base Update", host.boxes[0].caption);
    EXPECT_EQ(0, rig.loop.ActiveTicksIn(Where::MessageBox));
    EXPECT_FALSE(host.Enabled(1006));
    EXPECT_EQ("Begin Update", host.Text(1006));
    EXPECT_EQ(0, Dlg().m_WaitingForBootLoader);
    EXPECT_TRUE(rig.line.open);  // left open until "Done", the next start or the end of the window
    EXPECT_FALSE(rig.PageImageExists());
    for (int id : {2, 1012, 1016, 2001, 2002, 2003})
        EXPECT_TRUE(host.Enabled(id)) << id;
    EXPECT_EQ(0u, rig.PollsSent());
    rig.loop.Ticks(3);
    EXPECT_EQ(0u, rig.PollsSent());

    rig.Press(2);  // "Done" closes it
    EXPECT_FALSE(rig.line.open);
    EXPECT_EQ(2, host.endDialogResult);
}

TEST_F(ControllerTest, DoneClosesALeftOpenPortAndGivesABorrowedPortBack)
{
    rig.peer.HoldPort();
    rig.Start();
    rig.dir.Remove(UpdateRig::kFirmwareName);
    rig.Press(1006);  // stops at the firmware check with the borrowed port open
    ASSERT_TRUE(rig.line.open);
    ASSERT_EQ(1u, rig.peer.windows.posted.size());

    rig.Press(2);
    EXPECT_FALSE(rig.line.open);
    ASSERT_EQ(2u, rig.peer.windows.posted.size());
    EXPECT_EQ(PORT_RECLAIM, rig.peer.windows.posted[1].kind);
    EXPECT_EQ(0, rig.peer.reclaimedWhileOpen);
    EXPECT_EQ(2, host.endDialogResult);
}

TEST_F(ControllerTest, FirmwareFileRemovedBeforeTheTransferEndsWithoutReleasingTheLink)
{
    rig.Start();
    rig.Press(1006);
    rig.dir.Remove(UpdateRig::kFirmwareName);
    const size_t pollsOnly = rig.PollsSent();
    ASSERT_TRUE(rig.RunToIdle());
    ASSERT_EQ(1u, host.boxes.size());
    EXPECT_EQ("Tarnel KV7.3 Base Update", host.boxes[0].caption);
    // Polls went on until the answer, but the transfer stopped before identifying itself.
    const std::vector<uint8_t> sent = rig.SentToBase();
    EXPECT_GT(rig.PollsSent(), pollsOnly);
    EXPECT_EQ(std::string::npos, std::string(sent.begin(), sent.end()).find("&%*-TN-USB-KV73-1.00"));
    // The run is over, but the link was not released: port open, the other port buttons still disabled.
    EXPECT_EQ(0, Dlg().m_WaitingForBootLoader);
    EXPECT_EQ("Begin Update", host.Text(1006));
    for (int id : {1006, 2, 1012, 1016, UpdateRig::kPortButton})
        EXPECT_TRUE(host.Enabled(id)) << id;
    EXPECT_FALSE(host.Enabled(2001));
    EXPECT_FALSE(host.Enabled(2003));
    EXPECT_TRUE(host.MenuItemEnabled(0xF060));
    EXPECT_TRUE(host.MenuItemEnabled(16));
    EXPECT_TRUE(rig.line.open);
    EXPECT_FALSE(rig.PageImageExists());
    EXPECT_EQ("", host.Text(1011)) << "no reset prompt once the run no longer waits";

    rig.Press(1012);  // a refresh gives the port buttons back
    for (int id : kFilledButtons)
        EXPECT_TRUE(host.Enabled(id)) << id;
}

TEST_F(ControllerTest, WithoutASystemMenuARunSkipsTheMenuSteps)
{
    host.hasSystemMenu = false;
    rig.Start();
    rig.Press(1006);
    EXPECT_EQ(1, Dlg().m_WaitingForBootLoader);
    ASSERT_TRUE(rig.RunToIdle());
    EXPECT_EQ(0, host.menuCallsWithoutMenu);
    EXPECT_EQ("Tarnel KV7.3 Base firmware successfully updated", host.Text(1011));
    EXPECT_EQ(rig.ExpectedImage(), rig.base.Image());
}

TEST_F(ControllerTest, PromptBlinksByTheElapsedTimeRule)
{
    rig.base.Faults().noPollAnswer = true;
    rig.Start();
    rig.Press(1006);
    CVELT_UpdateDlg& dlg = Dlg();
    const uint32_t armed = dlg.m_PromptTick;
    EXPECT_EQ(1, dlg.m_PromptVisible);

    // The visible phase starts with an empty line and ends only once more than 1500 ms have passed.
    rig.clock.Set(armed + 1500);
    dlg.OnTimer(10);
    EXPECT_EQ(1, dlg.m_PromptVisible);
    EXPECT_EQ("", host.Text(1011));
    rig.clock.Set(armed + 1501);
    dlg.OnTimer(10);
    EXPECT_EQ(0, dlg.m_PromptVisible);
    EXPECT_EQ("", host.Text(1011));
    const uint32_t hidden = dlg.m_PromptTick;
    EXPECT_GE(int32_t(hidden - (armed + 1501)), 0);  // the new phase starts at this tick

    rig.clock.Set(hidden + 250);
    dlg.OnTimer(10);
    EXPECT_EQ("", host.Text(1011));
    rig.clock.Set(hidden + 251);
    dlg.OnTimer(10);
    EXPECT_EQ(kPrompt, host.Text(1011));
    const uint32_t visible = dlg.m_PromptTick;

    rig.clock.Set(visible + 1501);
    dlg.OnTimer(10);
    EXPECT_EQ("", host.Text(1011));
    rig.Press(1006);
}

TEST_F(ControllerTest, PromptBlinkOnTheTimerAcrossTheWrap)
{
    rig.base.Faults().noPollAnswer = true;
    rig.clock.Set(0xFFFFFFFFu - 3000);
    rig.Start();
    rig.Press(1006);
    std::vector<bool> shown;
    for (int i = 0; i < 24; ++i) {
        rig.loop.Tick();
        shown.push_back(host.Text(1011) == kPrompt);
        EXPECT_EQ(1, Dlg().m_WaitingForBootLoader);  // no time-out
    }
    // Hidden at first for three or four ticks, then four prompt ticks (1.5 to 2 s) and one empty (0.5 s).
    size_t i = 0;
    while (i < shown.size() && !shown[i])
        ++i;
    EXPECT_GE(i, 3u);
    EXPECT_LE(i, 4u);
    while (i < shown.size()) {
        size_t on = 0, off = 0;
        while (i < shown.size() && shown[i])
            ++on, ++i;
        while (i < shown.size() && !shown[i])
            ++off, ++i;
        if (i < shown.size()) {
            EXPECT_GE(on, 3u);
            EXPECT_LE(on, 4u);
            EXPECT_EQ(1u, off);
        }
    }
    // One poll per tick.
    EXPECT_EQ(24u, rig.PollsSent());
}

TEST_F(ControllerTest, TheTickThatReceivesTheAnswerStillPollsThenNoneDoes)
{
    rig.Start();
    rig.Press(1006);
    size_t polls = rig.PollsSent();
    // Deliver ticks one by one without running what they post.
    int tick = 0;
    while (host.posted.empty() && tick < 40) {
        rig.TickOnly();
        ++tick;
        EXPECT_EQ(polls + 1, rig.PollsSent()) << "tick " << tick;
        polls = rig.PollsSent();
    }
    ASSERT_EQ(std::deque<unsigned>{WM_START_TRANSFER}, host.posted);
    EXPECT_EQ(1, Dlg().m_BootLoaderAnswered);
    const std::string line = host.Text(1011);
    for (int i = 0; i < 5; ++i)
        rig.TickOnly();
    EXPECT_EQ(polls, rig.PollsSent());
    EXPECT_EQ(line, host.Text(1011));
    EXPECT_EQ(1u, host.posted.size());
    EXPECT_FALSE(rig.loop.ticks.back().acted);

    rig.loop.RunPosted();
    ExpectSuccess();
}

TEST_F(ControllerTest, TicksPumpedDuringTheTransferDoNothing)
{
    rig.loop.tickOnEveryPump = true;
    rig.loop.ticksPerBox = 3;
    rig.Start();
    rig.Press(1006);
    ASSERT_TRUE(rig.RunToIdle());
    ExpectSuccess();
    EXPECT_GE(rig.loop.TicksIn(Where::Pump), 11);
    EXPECT_EQ(0, rig.loop.ActiveTicksIn(Where::Pump));
    EXPECT_EQ(3, rig.loop.TicksIn(Where::MessageBox));
    EXPECT_EQ(0, rig.loop.ActiveTicksIn(Where::MessageBox));
    EXPECT_EQ(0, rig.base.Stats().resendsRequested);
}

TEST_F(ControllerTest, StartTransferAfterItsRunWasCancelledIsIgnored)
{
    rig.Start();
    rig.Press(1006);
    for (int i = 0; i < 40 && host.posted.empty(); ++i)
        rig.TickOnly();
    ASSERT_EQ(std::deque<unsigned>{WM_START_TRANSFER}, host.posted);
    host.posted.clear();  // the notice is still queued when the user cancels
    rig.Press(1006);
    ExpectIdleControls();
    const size_t sent = rig.SentToBase().size();
    const size_t boxes = host.boxes.size();

    EXPECT_EQ(1, Dlg().OnAppMessage(WM_START_TRANSFER));
    EXPECT_EQ(sent, rig.SentToBase().size());
    EXPECT_EQ(boxes, host.boxes.size());
    ExpectIdleControls();
    EXPECT_EQ("", host.Text(1011));
}

TEST_F(ControllerTest, StaleCancelNoticeDoesNotStartARun)
{
    rig.Start();
    EXPECT_EQ(1, Dlg().OnAppMessage(WM_CANCEL_UPDATE));
    EXPECT_EQ(0, rig.driver.attempts);
    EXPECT_EQ(0, Dlg().m_WaitingForBootLoader);
    EXPECT_EQ("Begin Update", host.Text(1006));
}

TEST_F(ControllerTest, StartWithoutASelectedPortDoesNothing)
{
    rig.Start();
    host.CheckRadioButton(2001, 2022, -1);
    host.At(1014).text = "left over";
    const auto before = host.controls;
    rig.Press(1006);
    EXPECT_EQ(0, rig.driver.attempts);
    EXPECT_EQ("", host.Text(1014));
    host.At(1014).text = "left over";
    EXPECT_EQ(before, host.controls);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(0, host.waitCursorDepth);
}

TEST_F(ControllerTest, PageImageRemovedByNameWhileTheRunWaitsStillSendsThisRunsPages)
{
    rig.Start();
    rig.Press(1006);
    ASSERT_TRUE(rig.PageImageExists());
    std::error_code refused;  // Windows refuses it outright: the image is held
    std::filesystem::remove(rig.temp.PathOf("Hex.tmp"), refused);
    ASSERT_TRUE(rig.RunToIdle());
    ExpectSuccess();
    EXPECT_EQ(1u, host.boxes.size());
}

// Two windows of one user, one temporary folder: B is started with another
// firmware while A waits for its Base's reset button.
TEST(SharedTempFolder, ASecondRunCannotSlipItsFirmwareUnderAWaitingRun)
{
    UpdateRig a;
    UpdateRig b;
    a.Start();
    b.Start();
    b.dlg->m_TempDir = a.temp.Dir();
    b.firmware = UpdateRig::MakeFirmware(3 * 256);
    std::reverse(b.firmware.begin(), b.firmware.end());
    b.dir.Write(UpdateRig::kFirmwareName, b.firmware);
    a.base.SetResetDelay(-1);
    b.base.SetResetDelay(-1);

    a.Press(1006);
    ASSERT_EQ(1, a.dlg->m_WaitingForBootLoader);
    b.Press(1006);
    ASSERT_EQ(1u, b.host.boxes.size());
    EXPECT_EQ("Unable to create the temporary firmware file.", b.host.boxes[0].text);
    EXPECT_EQ(0, b.dlg->m_WaitingForBootLoader) << "B's run was cancelled";
    EXPECT_FALSE(b.line.open);
    EXPECT_TRUE(a.PageImageExists()) << "B's cancel left A's image alone";

    a.line.PressReset();
    ASSERT_TRUE(a.RunToIdle());
    EXPECT_EQ(a.ExpectedImage(), a.base.Image()) << "A's Base holds A's firmware";
    EXPECT_EQ("Firmware Update Complete", a.host.boxes.back().caption);
    EXPECT_FALSE(a.PageImageExists());

    // A is done with the folder: B's next try goes through with B's own pages.
    b.line.PressReset();
    b.Press(1006);
    ASSERT_TRUE(b.RunToIdle());
    EXPECT_EQ("Firmware Update Complete", b.host.boxes.back().caption);
    EXPECT_EQ(b.ExpectedImage(), b.base.Image());
    EXPECT_FALSE(a.PageImageExists());
}

// An empty firmware file, or one too large to address, is refused before the
// Base is told to restart; the dialog is left as before the start.
TEST(FirmwareRefusedAtTheStart, NothingIsSentAndTheDialogIsAsBefore)
{
    struct Case {
        const char* what;
        size_t bytes;
        int64_t reportedExtra;  // added to the length the file system reports
        const char* problem;
    };
    const Case cases[] = {
        {"empty", 0, 0, " is empty."},
        {"above 2 GiB", 300, int64_t(0x80000000) - 300, " is too large (more than 2147483647 bytes)."},
        {"above 4 GiB, small once cut to 32 bits", 300, int64_t(0x100000000), " is too large (more than 2147483647 bytes)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateRig rig;
        rig.firmware = UpdateRig::MakeFirmware(c.bytes);
        rig.dir.Write(UpdateRig::kFirmwareName, rig.firmware);
        rig.peer.HoldPort();
        rig.Start();
        rig.files.lengthDelta = c.reportedExtra;
        const auto controlsBefore = rig.host.controls;
        rig.Press(1006);

        ASSERT_EQ(1u, rig.host.boxes.size());
        EXPECT_EQ(std::string("The firmware file Base.hex") + c.problem +
                      "\n\nNothing was sent to the Tarnel KV7.3 Base; its firmware is unchanged.",
                  rig.host.boxes[0].text);
        EXPECT_EQ("Firmware Update Error", rig.host.boxes[0].caption);
        EXPECT_EQ(kMbIconWarning | kMbOk, rig.host.boxes[0].type);
        const std::vector<uint8_t> sent = rig.SentToBase();
        EXPECT_EQ(std::string::npos, std::string(sent.begin(), sent.end()).find("\x1B#:Z")) << "no restart command";
        EXPECT_FALSE(rig.line.open);
        ASSERT_EQ(2u, rig.peer.windows.posted.size());
        EXPECT_EQ(PORT_RECLAIM, rig.peer.windows.posted[1].kind) << "the borrowed port is given back";
        EXPECT_EQ(controlsBefore, rig.host.controls);
        EXPECT_EQ(0, rig.dlg->m_WaitingForBootLoader);
        EXPECT_FALSE(rig.PageImageExists());
        EXPECT_EQ(0, rig.files.writes) << "nothing copied";
    }
}

// The moments of a run at which a request from outside may come.
enum class When { Waiting, DuringThePages, InTheResultBox };

// Lets `ask` run inside the loop that the transfer's pump (DuringThePages) or its
// result box (InTheResultBox) runs, as a request from outside arrives there.
void AskFromInsideTheRun(UpdateRig& rig, When when, const std::function<void()>& ask)
{
    if (when == When::DuringThePages) {
        rig.host.onPump = [ask, pump = rig.host.onPump] {
            ask();
            pump();
        };
    } else if (when == When::InTheResultBox) {
        rig.host.onMessageBox = [ask, modal = rig.host.onMessageBox](const FakeDialogHost::Box& box) {
            ask();
            modal(box);
        };
    }
}

// Asked from outside to end (a termination signal): a waiting run is cancelled,
// a transfer is let finish; the page image is gone, the port closed and given back.
TEST(EndSession, TheRunEndsCleanlyAndTheDialogCloses)
{
    struct Case {
        const char* what;
        When when;
        bool baseUpdated;
    };
    const Case cases[] = {
        {"while the run waits for the reset", When::Waiting, false},
        {"while the pages go out", When::DuringThePages, true},
        {"while the result box is up", When::InTheResultBox, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateRig rig;
        rig.peer.HoldPort();
        rig.base.SetResetDelay(-1);
        rig.Start();
        rig.Press(1006);
        ASSERT_EQ(1, rig.dlg->m_WaitingForBootLoader);
        ASSERT_TRUE(rig.PageImageExists());
        bool asked = false;
        auto askOnce = [&] {
            if (!asked) {
                asked = true;
                rig.dlg->OnEndSession();
                EXPECT_EQ(-1, rig.host.endDialogResult) << "not in the middle of the transfer";
            }
        };
        if (c.when == When::Waiting) {
            rig.loop.Ticks(3);
            rig.dlg->OnEndSession();
        } else {
            AskFromInsideTheRun(rig, c.when, askOnce);
            rig.line.PressReset();
            rig.RunToIdle();
        }
        EXPECT_EQ(2, rig.host.endDialogResult) << "ended as by Done";
        EXPECT_EQ(0, rig.dlg->m_WaitingForBootLoader);
        EXPECT_FALSE(rig.line.open);
        EXPECT_FALSE(rig.PageImageExists());
        ASSERT_EQ(2u, rig.peer.windows.posted.size());
        EXPECT_EQ(PORT_RECLAIM, rig.peer.windows.posted[1].kind);
        EXPECT_EQ(0, rig.peer.reclaimedWhileOpen);
        EXPECT_EQ(c.baseUpdated ? 1 : 0, rig.base.CompletedUpdates());
        EXPECT_EQ(0, rig.files.openFiles);
    }
}

// A session's end is refused (Windows) only while the Base may be left
// half-written: from the boot loader's answer until the transfer's outcome is
// known; neither while the run waits for the reset nor under the result box.
TEST(EndSession, TheTransferIsUnderWayFromTheAnswerToItsOutcome)
{
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the Base goes silent after page 2" : "the update succeeds");
        UpdateRig rig;
        if (fails)
            rig.base.Faults().silentAfterPage = 2;
        rig.base.SetResetDelay(-1);
        rig.Start();
        EXPECT_FALSE(rig.dlg->TransferUnderWay()) << "idle";
        rig.Press(1006);
        rig.loop.Ticks(3);
        ASSERT_EQ(1, rig.dlg->m_WaitingForBootLoader);
        EXPECT_FALSE(rig.dlg->TransferUnderWay()) << "waiting: the session's end cancels the run";
        int pumps = 0;
        int pumpsOutside = 0;
        rig.host.onPump = [&, pump = rig.host.onPump] {
            ++pumps;
            pumpsOutside += rig.dlg->TransferUnderWay() ? 0 : 1;
            pump();
        };
        int boxes = 0;
        int boxesInside = 0;
        rig.host.onMessageBox = [&, modal = rig.host.onMessageBox](const FakeDialogHost::Box& box) {
            ++boxes;
            boxesInside += rig.dlg->TransferUnderWay() ? 1 : 0;
            modal(box);
        };
        rig.line.PressReset();
        rig.RunToIdle();
        EXPECT_GT(pumps, 0);
        EXPECT_EQ(0, pumpsOutside) << "every page went out while the transfer counted as under way";
        EXPECT_EQ(1, boxes);
        EXPECT_EQ(0, boxesInside) << "the result box is up once the outcome is known";
        EXPECT_FALSE(rig.dlg->TransferUnderWay());
        EXPECT_EQ(fails ? 0 : 1, rig.base.CompletedUpdates());
    }
}

// A front end whose toolkit ends the process from inside the transfer's pump
// (Qt, its display gone) finishes the transfer from there: the remaining pages,
// the end marker and the outcome, each once. Should the suspended pump return
// after all, its loop sends nothing more.
TEST(FinishTransferFromPump, TheRestOfTheTransferGoesOutFromInsideThePump)
{
    for (const int atPage : {1, 3, 11}) {
        SCOPED_TRACE(atPage);
        UpdateRig rig;
        rig.base.SetResetDelay(-1);
        rig.Start();
        EXPECT_FALSE(rig.dlg->FinishTransferFromPump()) << "idle";
        rig.Press(1006);
        rig.loop.Ticks(2);
        EXPECT_FALSE(rig.dlg->FinishTransferFromPump()) << "waiting for the reset";
        int pumps = 0;
        int finishedInside = 0;
        int boxesInside = 0;
        size_t sentWhenFinished = 0;
        rig.host.onMessageBox = [&, modal = rig.host.onMessageBox](const FakeDialogHost::Box& box) {
            boxesInside += pumps >= atPage && finishedInside == 0 ? 1 : 0;
            modal(box);
        };
        rig.host.onPump = [&, pump = rig.host.onPump] {
            if (++pumps == atPage) {
                EXPECT_TRUE(rig.dlg->FinishTransferFromPump());
                ++finishedInside;
                EXPECT_EQ(1, rig.base.CompletedUpdates()) << "done before the pump returns";
                EXPECT_FALSE(rig.dlg->TransferUnderWay());
                EXPECT_FALSE(rig.PageImageExists()) << "the program may end before the pump returns";
                sentWhenFinished = rig.SentToBase().size();
                return;  // back into the suspended loop
            }
            pump();
        };
        rig.line.PressReset();
        rig.RunToIdle();
        EXPECT_EQ(1, finishedInside);
        EXPECT_EQ(1, boxesInside) << "the result box, from inside the pump";
        EXPECT_EQ(1, rig.base.CompletedUpdates());
        EXPECT_EQ(rig.ExpectedImage(), rig.base.Image());
        EXPECT_EQ(0, rig.base.Stats().resendsRequested);
        EXPECT_EQ(sentWhenFinished, rig.SentToBase().size()) << "the suspended loop sent more";
        EXPECT_FALSE(rig.PageImageExists());
        EXPECT_FALSE(rig.line.open);
        EXPECT_FALSE(rig.dlg->FinishTransferFromPump()) << "once the run is over";
    }
}

// Escape and the close box reach the dialog as "Done"'s command whatever the
// button's state; from the start of a run to its end they must do nothing.
TEST(DoneCommand, DoesNothingWhileARunIsUnderWay)
{
    for (const When when : {When::Waiting, When::DuringThePages, When::InTheResultBox}) {
        SCOPED_TRACE(int(when));
        UpdateRig rig;
        rig.base.SetResetDelay(-1);
        rig.Start();
        rig.Press(1006);
        int asked = 0;
        auto escape = [&] {
            ++asked;
            rig.dlg->OnCommand(ids::kDone);
            EXPECT_EQ(-1, rig.host.endDialogResult);
        };
        if (when == When::Waiting) {
            rig.loop.Ticks(2);
            escape();
            EXPECT_EQ(1, rig.dlg->m_WaitingForBootLoader) << "the run still waits";
            rig.line.PressReset();
        } else {
            AskFromInsideTheRun(rig, when, escape);
            rig.line.PressReset();
        }
        rig.RunToIdle();
        EXPECT_GT(asked, 0);
        EXPECT_EQ(1, rig.base.CompletedUpdates()) << "the run went on to its end";
        EXPECT_EQ(-1, rig.host.endDialogResult);
        rig.dlg->OnCommand(ids::kDone);
        EXPECT_EQ(ids::kDone, rig.host.endDialogResult) << "once idle, the command ends the dialog";
    }
}

// Every box of a run may be up when the program is ended (Windows ends it once
// the session's end has been answered; Qt's display may go): no copy of the
// firmware lies in the temporary folder while it is up, and a port borrowed from
// the test program is back with it before the box where the run is done with the
// port, or at the request to end at the latest, before that returns.
TEST(EndSession, NothingIsLostWhenTheProgramEndsUnderARunsBox)
{
    struct Case {
        const char* what;
        std::function<void(UpdateRig&)> beforeBegin;  // after the start-up
        std::function<void(UpdateRig&)> whileWaiting;  // after "Begin Update"
        const char* boxStart;
        bool portBackBeforeBox;  // the run is done with the port when its box comes
    };
    const auto nothing = [](UpdateRig&) {};
    const Case cases[] = {
        {"port that cannot be opened", [](UpdateRig& rig) { rig.host.CheckRadioButton(2001, 2022, 2003); }, nothing,
         "Unable to open serial port COM9", true},
        {"firmware file gone at the start", [](UpdateRig& rig) { rig.dir.Remove(UpdateRig::kFirmwareName); },
         nothing, "Unable to open the firmware hex file", false},
        {"firmware file too large", [](UpdateRig& rig) { rig.files.lengthDelta = int64_t(0x80000000); }, nothing,
         "The firmware file Base.hex is too large", true},
        {"page image not built", [](UpdateRig& rig) { rig.files.lengthDelta = 256; }, nothing,
         "Invalid binary output file", false},
        {"firmware file gone before the transfer", nothing,
         [](UpdateRig& rig) { rig.dir.Remove(UpdateRig::kFirmwareName); }, "Unable to open the firmware hex file",
         false},
        {"Base silent after page 3", [](UpdateRig& rig) { rig.base.Faults().silentAfterPage = 3; }, nothing,
         "No response from the Tarnel KV7.3 Base.", true},
        {"updated", nothing, nothing, "The Tarnel KV7.3 Base firmware has been successfully updated.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateRig rig;
        rig.peer.HoldPort();
        const uint64_t peerWindow = rig.peer.windows.windows[0].handle;
        rig.Start();
        c.beforeBegin(rig);
        int boxes = 0;
        bool imageUnderTheBox = true;
        bool portBackUnderTheBox = false;
        bool settledAtTheRequest = false;
        rig.host.onMessageBox = [&, modal = rig.host.onMessageBox](const FakeDialogHost::Box& box) {
            if (boxes++ == 0) {
                EXPECT_EQ(0u, box.text.find(c.boxStart)) << box.text;
                imageUnderTheBox = rig.PageImageExists();
                portBackUnderTheBox = rig.peer.windows.posted.size() == 2 && !rig.line.open;
                // The request to end: once it is answered, the program may be gone.
                rig.dlg->OnEndSession();
                settledAtTheRequest = !rig.line.open && !rig.PageImageExists() && rig.files.openFiles == 0 &&
                                      rig.peer.windows.posted.size() == 2 && rig.dlg->m_LentPort == kNoPort;
                EXPECT_EQ(-1, rig.host.endDialogResult) << "the run's handler ends the dialog once the box returns";
            }
            modal(box);
        };
        rig.Press(1006);
        c.whileWaiting(rig);
        rig.RunToIdle();
        rig.loop.RunPosted();

        EXPECT_EQ(1, boxes);
        EXPECT_FALSE(imageUnderTheBox) << "no copy of the firmware while the box is up";
        EXPECT_EQ(c.portBackBeforeBox, portBackUnderTheBox);
        EXPECT_TRUE(settledAtTheRequest) << "port closed and given back, no page image, no file open";
        ASSERT_EQ(2u, rig.peer.windows.posted.size()) << "borrowed once, given back once";
        EXPECT_EQ(PORT_RELEASE, rig.peer.windows.posted[0].kind);
        EXPECT_EQ((FakePeerNotices::Notice{peerWindow, PORT_RECLAIM, rig.peer.windows.posted[0].port}),
                  rig.peer.windows.posted[1]);
        EXPECT_EQ(0, rig.peer.reclaimedWhileOpen);
        EXPECT_EQ(ids::kDone, rig.host.endDialogResult) << "ended as by Done once the box returned";
        EXPECT_FALSE(rig.line.open);
        EXPECT_FALSE(rig.PageImageExists());
    }
}

TEST(EndSession, ADialogDestroyedWhileItsRunWaitsLeavesNoPageImage)
{
    for (const bool byDestructor : {false, true}) {
        SCOPED_TRACE(byDestructor ? "destructor" : "OnDestroy");
        UpdateRig rig;
        rig.base.SetResetDelay(-1);
        rig.peer.HoldPort();
        rig.Start();
        rig.Press(1006);
        ASSERT_TRUE(rig.PageImageExists());
        if (byDestructor) {
            rig.dlg.reset();
        } else {
            rig.dlg->OnDestroy();
            EXPECT_FALSE(rig.line.open);
            ASSERT_EQ(2u, rig.peer.windows.posted.size()) << "the borrowed port is given back";
            EXPECT_EQ(PORT_RECLAIM, rig.peer.windows.posted[1].kind);
            EXPECT_EQ(0, rig.peer.reclaimedWhileOpen);
        }
        EXPECT_FALSE(rig.PageImageExists());
        EXPECT_EQ(0, rig.files.openFiles);
    }
}

}  // namespace

namespace {

using ui_test::UpdateRig;

// The controls change in a fixed order at each step of a run; stale status texts are cleared at a start.
TEST(ControllerOrderTest, StartCancelAndTransferChangeTheControlsInOrder)
{
    UpdateRig rig;
    FakeDialogHost& host = rig.host;
    rig.base.SetResetDelay(-1);
    rig.Start();
    for (int id : {1007, 1010, 1011, 1014})
        host.At(id).text = "stale";

    host.calls.clear();
    rig.Press(1006);
    for (int id : {1007, 1010, 1011, 1014})
        EXPECT_EQ("", host.Text(id)) << id;
    const std::vector<std::string> startTail = {
        "text 1006", "disable 2001", "disable 2003", "disable 2", "disable 1016", "disable 1012",
        "menu gray 61536", "menu gray 16", "text 1014"};
    ASSERT_GE(host.calls.size(), startTail.size());
    EXPECT_EQ(startTail, std::vector<std::string>(host.calls.end() - long(startTail.size()), host.calls.end()));

    host.calls.clear();
    rig.Press(1006);  // "Cancel Update"
    const std::vector<std::string> cancel = {
        "text 1014", "text 1006", "text 1011", "enable 2001", "enable 2002", "enable 2003",
        "enable 1012", "enable 2", "enable 1016", "menu enable 61536", "menu enable 16"};
    EXPECT_EQ(cancel, host.calls);

    // A run that reaches the transfer: locked in order before it, unlocked in order after it.
    rig.base.SetResetDelay(0);
    rig.line.PressReset();
    rig.Press(1006);
    std::vector<std::string> duringTransfer;
    host.onPump = [&] {
        if (duringTransfer.empty())
            for (int id : {1006, 2, 1012, 1016})
                duringTransfer.push_back(host.Enabled(id) ? "enabled" : "disabled");
        rig.loop.PumpOne(FakeMessageLoop::Where::Pump);
    };
    host.calls.clear();
    ASSERT_TRUE(rig.RunToIdle());
    EXPECT_EQ(std::vector<std::string>(4, "disabled"), duringTransfer);
    const auto first = std::find(host.calls.begin(), host.calls.end(), "disable 1006");
    ASSERT_NE(host.calls.end(), first);
    EXPECT_EQ((std::vector<std::string>{"disable 1006", "disable 2", "disable 1012", "disable 1016"}),
              std::vector<std::string>(first, first + 4));
    const std::vector<std::string> endTail = {"text 1006", "enable 1006", "enable 2", "enable 1012",
                                              "enable 1016", "menu enable 61536", "menu enable 16"};
    ASSERT_GE(host.calls.size(), endTail.size());
    EXPECT_EQ(endTail, std::vector<std::string>(host.calls.end() - long(endTail.size()), host.calls.end()));
    EXPECT_EQ("Tarnel KV7.3 Base firmware successfully updated", host.Text(1011));
}

// The test program let go of nothing usable: the borrowed port is handed back after the box.
TEST(ControllerOrderTest, BorrowedPortThatStillCannotBeOpenedIsGivenBack)
{
    UpdateRig rig;
    rig.Start();
    const uint64_t peerWindow = rig.peer.windows.AddWindow("Halvex Serial Test Program");
    rig.host.CheckRadioButton(2001, 2022, 2003);  // COM9: nothing answers there
    rig.Press(1006);
    ASSERT_EQ(1u, rig.host.boxes.size());
    EXPECT_EQ("Unable to open serial port COM9     ", rig.host.boxes[0].text);
    EXPECT_EQ(std::vector<uint32_t>{1000u}, rig.clock.pauses);
    ASSERT_EQ(2u, rig.peer.windows.posted.size());
    EXPECT_EQ((FakePeerNotices::Notice{peerWindow, PORT_RELEASE, 9}), rig.peer.windows.posted[0]);
    EXPECT_EQ((FakePeerNotices::Notice{peerWindow, PORT_RECLAIM, 9}), rig.peer.windows.posted[1]);
    EXPECT_EQ(-1, rig.dlg->m_LentPort);
    EXPECT_EQ("Begin Update", rig.host.Text(1006));
}

}  // namespace

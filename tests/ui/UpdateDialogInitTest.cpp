/*
 * Runs the update dialog's start-up and shutdown against a fake host and checks the texts, control
 * states, menu, timer and ports that result. Conditions that start-up should meet, such as screen
 * size, a missing menu or a removed file, are set on the rig before rig.Start(), because the
 * dialog acts on them during that call. The host also logs its calls as strings, so tests can
 * check the order of steps as well as the final state. Later input is simulated through rig.Press
 * or by calling the dialog's handlers directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/ui/UpdateRig.h"

namespace {

using ui_test::UpdateRig;

// True when `expected` occurs in `calls` in this order (other calls may come between).
::testing::AssertionResult InOrder(const std::vector<std::string>& calls, const std::vector<std::string>& expected)
{
    // The cursor only moves forward, so each step is searched for after the previous match. With
    // calls {a, b, c}, expecting {a, c} succeeds and {c, a} fails on "a". An empty expected list
    // succeeds.
    auto at = calls.begin();
    for (const std::string& step : expected) {
        at = std::find(at, calls.end(), step);
        if (at == calls.end())
            return ::testing::AssertionFailure() << "missing or out of order: " << step;
        // Stepping past the match means a name listed twice must also occur twice in the calls.
        ++at;
    }
    return ::testing::AssertionSuccess();
}

const char* const kInstructions =
    "- If you have not installed the USB drivers on this PC, do the installation before proceeding.\n"
    "- Connect the Tarnel Base to a USB port on this PC.\n"
    "- Press the \"Refresh Serial Ports\" button and select the appropriate serial port (only installed ports are "
    "displayed).\n"
    "- Press the \"Begin Update\" button.\n"
    "- Monitor the Firmware Update Status information.\n"
    "- A message box will indicate the success of the update.";

struct InitTest : ::testing::Test {
    UpdateRig rig;
    // Bound to rig's own member, so rig has to stay declared before it.
    FakeDialogHost& host = rig.host;
};

TEST_F(InitTest, NormalStartFillsTheDialogInOrder)
{
    host.windowSize = {980, 640};
    host.screenSize = {1280, 1024};
    rig.Start();
    CVELT_UpdateDlg& dlg = *rig.dlg;

    EXPECT_EQ("Tarnel KV7.3 Base Firmware Update", host.title);
    // ASSERT rather than EXPECT, since the lines below index into the vector and a wrong size must
    // end the test first.
    ASSERT_EQ(2u, host.systemMenu.size());
    EXPECT_EQ(0u, host.systemMenu[0].first);  // separator
    EXPECT_EQ(16u, host.systemMenu[1].first);
    EXPECT_EQ("About Tarnel KV7.3 Base Update && Contact Information...", host.systemMenu[1].second);
    EXPECT_EQ(1, host.bigIconSets);
    // Horizontally centred: 300 spare pixels give left 150. Vertically only a quarter of the spare
    // height goes above: 384 / 4 gives top 96.
    EXPECT_EQ((1280 - 980) / 2, host.left);
    EXPECT_EQ((1024 - 640) / 4, host.top);
    ASSERT_EQ(1u, host.fonts.size());
    EXPECT_EQ(90, host.fonts[0].tenthsOfPoint);
    EXPECT_EQ(700, host.fonts[0].weight);
    EXPECT_EQ("Microsoft Sans Serif", host.fonts[0].face);

    EXPECT_EQ("This update can only be used for Tarnel Bases that contain this KV7.3 logo on the product label.",
              host.Text(1032));
    EXPECT_EQ("Use for updating the Tarnel Base firmware in Bases containing a KV7.3 Radio Module.", host.Text(1017));
    EXPECT_EQ(kInstructions, host.Text(1100));
    EXPECT_EQ("Press & release the Tarnel Base Reset button to start update.", dlg.m_ResetPrompt);
    EXPECT_EQ(1, dlg.m_LogoReady);
    EXPECT_EQ(std::string("Firmware version  =  ") + UpdateRig::kVersionText, host.Text(1009));
    // A result of 0 from find means the text starts with this prefix; what follows the parenthesis
    // is not checked.
    EXPECT_EQ(0u, host.Text(1008).find("Firmware file  =  Base.hex     ("));
    for (int id : {1007, 1010, 1011, 1014})
        EXPECT_EQ("", host.Text(id)) << id;
    EXPECT_TRUE(host.Enabled(1006));
    EXPECT_TRUE(host.At(UpdateRig::kPortButton).checked);
    EXPECT_EQ(0, dlg.m_WaitingForBootLoader);
    EXPECT_EQ(0, dlg.m_BootLoaderAnswered);
    EXPECT_TRUE(host.timerRunning);
    EXPECT_EQ(10u, host.timerId);
    EXPECT_EQ(500u, host.timerPeriodMs);
    EXPECT_NE(0u, dlg.m_TimerId);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(1, host.waitCursorMax);  // the refresh's only

    EXPECT_TRUE(InOrder(host.calls, {"title", "menu separator", "menu item 16", "icon", "move", "font", "text 1032",
                                     "text 1100", "text 1017", "text 1008", "text 1009", "text 1007", "text 1010",
                                     "text 1011", "text 1014", "disable 1006", "enable 1006", "timer 10 500"}));
    // InOrder accepts extra calls after its last match, so the timer being the very last step
    // needs its own check.
    EXPECT_EQ("timer 10 500", host.calls.back());
}

TEST_F(InitTest, PlacementOnAScreenSmallerThanTheWindowGoesOffItsEdge)
{
    host.windowSize = {1000, 800};
    host.screenSize = {800, 600};
    rig.Start();
    // Negative spare space is not clamped to zero: (800 - 1000) / 2 = -100 and (600 - 800) / 4 =
    // -50.
    EXPECT_EQ(-100, host.left);
    EXPECT_EQ(-50, host.top);
}

TEST_F(InitTest, WithoutASystemMenuNoItemIsAddedAndTheButtonRemains)
{
    host.hasSystemMenu = false;
    rig.Start();
    EXPECT_TRUE(host.systemMenu.empty());
    // Proves the dialog tests for the menu before using it, rather than the host merely ignoring
    // the calls.
    EXPECT_EQ(0, host.menuCallsWithoutMenu);
    EXPECT_TRUE(host.Enabled(1016));
    rig.Press(1016);
    EXPECT_EQ(1, host.contactDialogRuns);
}

TEST_F(InitTest, MissingDescriptionFileDisablesTheUpdateForGood)
{
    rig.dir.Remove("Tarnel_KV73_Base.txt");
    rig.Start();
    ASSERT_EQ(1u, host.boxes.size());
    EXPECT_EQ("Tarnel KV7.3 Base Update", host.boxes[0].caption);
    // The description file is read between the instructions and the product notice.
    EXPECT_TRUE(InOrder(host.calls, {"text 1100", "box", "text 1017", "text 1009"}));
    EXPECT_EQ("Firmware version  =  ", host.Text(1009));
    EXPECT_EQ("Firmware file  =", host.Text(1008));  // never checked
    EXPECT_FALSE(host.Enabled(1006));
    EXPECT_EQ("", rig.dlg->m_FirmwareFile);
    rig.Press(1012);  // a refresh does not enable it again
    EXPECT_FALSE(host.Enabled(1006));
}

TEST_F(InitTest, MissingFirmwareFileForgetsVersionAndFileName)
{
    rig.dir.Remove(UpdateRig::kFirmwareName);
    rig.Start();
    ASSERT_EQ(1u, host.boxes.size());
    EXPECT_EQ("Tarnel KV7.3 Base Update", host.boxes[0].caption);
    EXPECT_EQ("Firmware version  =  ", host.Text(1009));
    // The description file is still present here, yet the version is cleared too.
    EXPECT_EQ("", rig.dlg->m_FirmwareVersion);
    EXPECT_EQ("", rig.dlg->m_FirmwareFile);
    EXPECT_FALSE(host.Enabled(1006));
    EXPECT_TRUE(host.At(UpdateRig::kPortButton).checked);  // ports are still offered
}

TEST_F(InitTest, TimerThatCouldNotStartIsNotStoppedAtTheEnd)
{
    // Zero stands for a failed start; the dialog keeps it as its timer id and must then skip the
    // stop in OnDestroy.
    host.startTimerResult = 0;
    rig.Start();
    EXPECT_EQ(0u, rig.dlg->m_TimerId);
    rig.dlg->OnDestroy();
    EXPECT_TRUE(host.stoppedTimers.empty());
}

TEST_F(InitTest, DestroyStopsTheTimerAndClosesAnOpenPort)
{
    // The firmware file is removed only after start-up, so that button 1006 is enabled and the
    // failure happens during the press.
    rig.Start();
    // A start whose firmware check fails leaves the port open.
    rig.dir.Remove(UpdateRig::kFirmwareName);
    rig.Press(1006);
    // Without an open port at this point, the closing check at the end would prove nothing.
    ASSERT_TRUE(rig.line.open);
    rig.dlg->OnDestroy();
    EXPECT_EQ(std::vector<unsigned>{10u}, host.stoppedTimers);
    EXPECT_FALSE(rig.line.open);
}

TEST_F(InitTest, EnterNeverClosesEscapeAndTheCloseBoxGoToDone)
{
    rig.Start();
    // An unchanged call count shows that Enter reaches the host in no logged way, not just that
    // the dialog stays open.
    const auto before = host.calls.size();
    rig.dlg->OnCommand(1);  // Enter
    EXPECT_EQ(before, host.calls.size());
    EXPECT_EQ(-1, host.endDialogResult);
    // False leaves the command to the platform, whereas the contact item 16 returns true. The test
    // then sends command 2 itself.
    EXPECT_FALSE(rig.dlg->OnSysCommand(0xF060));  // the close box: the platform turns it into command 2
    rig.dlg->OnCommand(2);
    EXPECT_EQ(2, host.endDialogResult);
}

TEST_F(InitTest, SystemMenuContactItemOpensANewContactDialogEachTime)
{
    rig.Start();
    EXPECT_TRUE(rig.dlg->OnSysCommand(16));
    EXPECT_TRUE(rig.dlg->OnSysCommand(16));
    rig.Press(1016);
    // Two runs from the menu item and one from the button.
    EXPECT_EQ(3, host.contactDialogRuns);
}

}  // namespace

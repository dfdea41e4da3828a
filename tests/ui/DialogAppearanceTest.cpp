/*
 * Checks the choices that shape the update dialog's look, plus the ways to its contact dialog,
 * without a real window. The tests set fields of CVELT_UpdateDlg or call its handlers directly,
 * then read the returned value or the fake host's count of contact dialogs; none of them goes
 * through the dialog's start-up or an update. TopQuarterPosition is a free function and is checked
 * by itself.
 */
#include <gtest/gtest.h>

#include "tests/doubles/FakeDialogHost.h"
#include "tests/doubles/FakePeerNotices.h"
#include "tests/doubles/FakePortSource.h"
#include "tests/doubles/MemoryFile.h"
#include "tests/doubles/MemorySerial.h"
#include "tests/doubles/MemorySettings.h"
#include "tests/doubles/VirtualClock.h"
#include "ui/CVELT_UpdateDlg.h"
#include "ui/WindowPlacement.h"

namespace {

// dlg comes last because it is built from the members above it.
struct AppearanceTest : ::testing::Test {
    FakeDialogHost host;
    VirtualClock clock;
    MemorySettings settings;
    // The appearance decisions touch none of these.
    EmptyFileSystem files;
    MemorySerialDriver serial;
    FakePortSource ports;
    FakePeerNotices peers;
    CVELT_UpdateDlg dlg{UpdateDlgServices{host, clock, settings, files, serial, ports, peers}, 255};
};

constexpr uint32_t kRed = Rgb(192, 0, 0);

// Only 1011 depends on the waiting flag: red while waiting, otherwise left alone. 1017 and 1032
// are red and 1014 is green in both states; the other ids, 0 included, are not treated even while
// waiting.
TEST_F(AppearanceTest, ColourDecisionsByControl)
{
    struct Case {
        int id;
        bool waiting;
        bool treated;
        uint32_t colour;
    } cases[] = {
        {1017, false, true, kRed},           {1017, true, true, kRed},
        {1032, false, true, kRed},           {1032, true, true, kRed},
        {1011, true, true, kRed},            {1011, false, false, 0},
        {1014, false, true, Rgb(0, 128, 0)}, {1014, true, true, Rgb(0, 128, 0)},
        {1009, true, false, 0},              {1007, true, false, 0},
        {1010, true, false, 0},              {1008, true, false, 0},
        {1100, true, false, 0},              {1006, true, false, 0},
        {2001, true, false, 0},              {0, true, false, 0},
    };
    for (const Case& c : cases) {
        dlg.m_WaitingForBootLoader = c.waiting ? 1 : 0;
        const CVELT_UpdateDlg::CtlColor colour = dlg.OnCtlColor(c.id);
        EXPECT_EQ(c.treated, colour.treated) << c.id << " waiting " << c.waiting;
        // The colour means something only for a treated control; the 0 in the other rows is a
        // filler and is not compared.
        if (c.treated) {
            EXPECT_EQ(c.colour, colour.textColour) << c.id;
        }
    }
}

// The green expected for 1014 in the test above is just the field's starting value.
TEST_F(AppearanceTest, StepLineFollowsTheStepColourField)
{
    dlg.m_StepTextColour = Rgb(1, 2, 3);
    EXPECT_EQ(Rgb(1, 2, 3), dlg.OnCtlColor(1014).textColour);
}

// Being minimised wins over a ready logo, so the icon is expected in both states of m_LogoReady.
TEST_F(AppearanceTest, PaintShowsTheIconWhenMinimisedAndTheLogoOnlyOnceReady)
{
    using P = CVELT_UpdateDlg::PaintAction;
    dlg.m_LogoReady = 0;
    EXPECT_EQ(P::Icon, dlg.OnPaint(true));
    EXPECT_EQ(P::Nothing, dlg.OnPaint(false));
    dlg.m_LogoReady = 1;
    EXPECT_EQ(P::Icon, dlg.OnPaint(true));
    EXPECT_EQ(P::Logo, dlg.OnPaint(false));
}

// For the 801 by 601 window, 223 / 2 gives 111 and 167 / 4 gives 41. For 1100 by 900, -76 / 2
// gives -38 and -132 / 4 gives -33.
TEST_F(AppearanceTest, PlacementCentresAcrossAndAQuarterDown)
{
    struct Case {
        WindowSize window, screen;
        int left, top;
    } cases[] = {
        {{800, 600}, {1024, 768}, 112, 42},
        {{801, 601}, {1024, 768}, 111, 41},   // fractions dropped
        {{1100, 900}, {1024, 768}, -38, -33},  // larger than the screen: off its edge, toward zero
        {{1024, 768}, {1024, 768}, 0, 0},
    };
    for (const Case& c : cases) {
        const WindowPosition at = TopQuarterPosition(c.window, c.screen);
        EXPECT_EQ(c.left, at.left);
        EXPECT_EQ(c.top, at.top);
    }
}

TEST_F(AppearanceTest, OnlyTheContactItemOpensTheContactDialog)
{
    // The low four bits of a system command belong to the system.
    for (unsigned id : {16u, 17u, 31u}) {
        EXPECT_TRUE(dlg.OnSysCommand(id)) << id;
    }
    EXPECT_EQ(3, host.contactDialogRuns);
    // With the low four bits cleared, 16 to 31 all become 16, while 15 becomes 0 and 32 stays 32.
    // These two are the nearest neighbours on either side and must be left unhandled.
    for (unsigned id : {0u, 15u, 32u, 0xF060u /* close */, 0xF020u /* minimise */, 0xF010u /* move */, 0xF120u}) {
        EXPECT_FALSE(dlg.OnSysCommand(id)) << id;
    }
    EXPECT_EQ(3, host.contactDialogRuns);
}

TEST_F(AppearanceTest, ContactButtonOpensANewContactDialogEachTime)
{
    dlg.OnContactInformation();
    dlg.OnContactInformation();
    EXPECT_EQ(2, host.contactDialogRuns);
}

}  // namespace

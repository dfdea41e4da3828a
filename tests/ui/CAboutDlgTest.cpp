/*
 * Checks CAboutDlg against a recording host and link opener: where it places the window, which
 * texts it sets and in what order, and what a click on a link opens. The tests that click call
 * OnInitDialog first, because that is what fills host.texts. A click carries a character range,
 * and the target follows from the text in that range, not from the control's id.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/Version.h"
#include "tests/doubles/FakeAboutDlgHost.h"
#include "ui/CAboutDlg.h"
#include "ui/ControlIds.h"
#include "ui/MakerContact.h"

namespace {

// host and opener stand before dlg because members are built in the order they are declared, and
// dlg is given both.
struct AboutDlgTest : ::testing::Test {
    FakeAboutDlgHost host;
    RecordingLinkOpener opener;
    CAboutDlg dlg{host, opener};

    long Length(int id) { return long(host.texts[id].size()); }
    // Sends the range from 0 to the full length of the link's present text. The answer must be 0
    // whether or not the click opens anything, so this also serves the tests where nothing opens.
    void Click(int id, unsigned message = kMsgLButtonDown)
    {
        EXPECT_EQ(0, dlg.OnLink({id, message, 0, Length(id)}));
    }
};

TEST_F(AboutDlgTest, InitialisationPlacesTheWindowAndSetsEveryTextInOrder)
{
    host.windowSize = {480, 400};
    host.screenSize = {1024, 768};
    EXPECT_EQ(1, dlg.OnInitDialog());

    // Half of the free width and a quarter of the free height: 544 / 2 = 272 and 368 / 4 = 92.
    EXPECT_EQ((1024 - 480) / 2, host.left);
    EXPECT_EQ((768 - 400) / 4, host.top);
    EXPECT_EQ("About Tarnel KV7.3 Base Update", host.caption);
    EXPECT_EQ("Tarnel KV7.3 Base Firmware Update", host.texts[1019]);
    EXPECT_EQ(std::string("Version ") + KV73_VERSION_TEXT, host.texts[1015]);
    EXPECT_EQ("Released November 25, 2019", host.texts[1014]);
    EXPECT_EQ(maker::kLegalNotice[0], host.texts[1013]);
    EXPECT_EQ("This update utility can only be used to\n"
              "update the firmware in Tarnel Bases\n"
              "that contain the KV7.3 Radio Module.",
              host.texts[1018]);
    EXPECT_EQ(maker::kPhone, host.texts[1045]);
    EXPECT_EQ(maker::kFax, host.texts[1044]);
    EXPECT_EQ(maker::kOfficeHours, host.texts[1042]);
    EXPECT_EQ(std::string(maker::kAddressLines[0]) + "\n" + maker::kAddressLines[1] + "\n" + maker::kAddressLines[2],
              host.texts[1043]);
    EXPECT_EQ(maker::kWebAddress, host.texts[1081]);
    EXPECT_EQ(maker::kSalesEmail, host.texts[1082]);
    EXPECT_EQ(maker::kSupportEmail, host.texts[1083]);

    // Placement first, then the fixed texts; each link gets its text before it becomes a link.
    const std::vector<std::string> expectedStart = {"move", "caption", "text 1019", "text 1015",
                                                    "text 1014", "text 1013", "text 1018"};
    // Stops the test when fewer than seven calls were recorded, since begin() + 7 below would then
    // run past the end. It also covers the end() - 6 further down.
    ASSERT_GE(host.calls.size(), expectedStart.size());
    EXPECT_EQ(expectedStart, std::vector<std::string>(host.calls.begin(), host.calls.begin() + 7));
    const std::vector<std::string> expectedEnd = {"text 1081", "link 1081", "text 1082",
                                                  "link 1082", "text 1083", "link 1083"};
    // Only the first seven and the last six calls have a fixed order here. The phone, fax, hours
    // and address texts are checked by value above, so they may be set in another order between
    // the two groups.
    EXPECT_EQ(expectedEnd, std::vector<std::string>(host.calls.end() - 6, host.calls.end()));
}

// The position is not held at zero. A window 60 wider than the screen starts at -30, so it hangs
// over by the same amount on both sides.
TEST_F(AboutDlgTest, PlacementMayStartOffAScreenSmallerThanTheWindow)
{
    host.windowSize = {700, 500};
    host.screenSize = {640, 480};
    dlg.OnInitDialog();
    EXPECT_EQ(-30, host.left);  // (640 - 700) / 2
    EXPECT_EQ(-5, host.top);    // (480 - 500) / 4 truncates toward zero
}

TEST_F(AboutDlgTest, ALeftClickOnEachLinkOpensItsTarget)
{
    dlg.OnInitDialog();
    Click(ids::about::kSalesLink);
    Click(ids::about::kSupportLink);
    Click(ids::about::kWebLink);
    // Listed in the order of the clicks. The subject is expected with plain spaces, not
    // percent-encoded.
    const std::vector<std::string> expected = {
        std::string("mailto:") + maker::kSalesEmail + "?Subject=Firmware Update Program",
        std::string("mailto:") + maker::kSupportEmail + "?Subject=Firmware Update Program",
        std::string("http://") + maker::kWebAddress,
    };
    EXPECT_EQ(expected, opener.opened);
}

TEST_F(AboutDlgTest, OtherMouseMessagesOpenNothing)
{
    dlg.OnInitDialog();
    const unsigned others[] = {0x0200 /* move */, 0x0202 /* left up */, 0x0203 /* left double */,
                               0x0204 /* right down */, 0x0205 /* right up */, 0x0207 /* middle down */};
    // Six messages on three links make 18 calls, and Click expects the answer 0 from each. As the
    // double-click message is among them, it must not open a link a second time.
    for (unsigned message : others)
        for (int id : {ids::about::kWebLink, ids::about::kSalesLink, ids::about::kSupportLink})
            Click(id, message);
    EXPECT_TRUE(opener.opened.empty());
}

TEST_F(AboutDlgTest, TargetIsChosenByTheAddressTheTextContains)
{
    // LinkTarget is called on the class with the text alone, so these cases need no OnInitDialog.
    // An empty target means that no address was found; the first case shows that blanks around an
    // address do no harm.
    struct Case {
        std::string text;
        std::string target;
    } cases[] = {
        {std::string("  ") + maker::kSalesEmail + " ", std::string("mailto:") + maker::kSalesEmail +
                                                           "?Subject=Firmware Update Program"},
        // A text holding both addresses is taken for the sales address, which is tested first.
        {std::string(maker::kSupportEmail) + maker::kSalesEmail,
         std::string("mailto:") + maker::kSalesEmail + "?Subject=Firmware Update Program"},
        {maker::kWebAddress, std::string("http://") + maker::kWebAddress},
        {"someone@elsewhere.example", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.target, CAboutDlg::LinkTarget(c.text)) << c.text;
}

TEST_F(AboutDlgTest, UnknownLinkTextOpensNothingAndStillAnswersZero)
{
    dlg.OnInitDialog();
    // Changed after OnInitDialog, so the click must go by the text the host holds now and not by
    // the one set at the start.
    host.texts[ids::about::kWebLink] = "nowhere";
    Click(ids::about::kWebLink);
    // Only part of an address: no match either.
    EXPECT_EQ(0, dlg.OnLink({ids::about::kSalesLink, kMsgLButtonDown, 0, 5}));
    EXPECT_TRUE(opener.opened.empty());
}

// Two calls must give two moves: the focus is sent back each time, not just the first.
TEST_F(AboutDlgTest, FocusOnAnAddressGoesBackToOk)
{
    dlg.OnInitDialog();
    dlg.OnLinkSetFocus();
    dlg.OnLinkSetFocus();
    EXPECT_EQ(2, host.okFocusMoves);
}

// The second dialog has its own host but shares the opener, so opener.opened gathers the targets
// of both dialogs and they can be compared.
TEST_F(AboutDlgTest, EachOpeningShowsTheSameTextsAndOpensTheLinksAgain)
{
    dlg.OnInitDialog();
    Click(ids::about::kWebLink);
    FakeAboutDlgHost host2;
    CAboutDlg again(host2, opener);
    again.OnInitDialog();
    EXPECT_EQ(host.texts, host2.texts);
    EXPECT_EQ(host.caption, host2.caption);
    // Written out because Click is tied to the fixture's own dlg and host.
    EXPECT_EQ(0, again.OnLink({ids::about::kWebLink, kMsgLButtonDown, 0, long(host2.texts[1081].size())}));
    // Guards the two index accesses below, and shows that each dialog opened its link exactly
    // once.
    ASSERT_EQ(2u, opener.opened.size());
    EXPECT_EQ(opener.opened[0], opener.opened[1]);
}

}  // namespace

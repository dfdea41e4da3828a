/*
 * Checks how the dialog borrows a COM port from another program and gives it back. BorrowPort
 * posts PORT_RELEASE to each matching window, pauses so the port can be let go, and notes the
 * number in m_LentPort. ReturnPort posts PORT_RECLAIM for that number and sets m_LentPort back to
 * -1, which means nothing is lent. ReleaseLink closes the port and ends the loan in one call. The
 * fake peers record the notices in order, so the tests compare whole lists.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/serial/DialogFixture.h"
#include "ui/ControlIds.h"

using Notice = FakePeerNotices::Notice;

// A visible window matches when its title begins with one of the full program names, in any case
// and with anything after it. One letter short, or a word or space in front, is no match.
TEST(BorrowPort, TitleRule)
{
    struct Case {
        const char* title;
        bool visible;
        bool matches;
    };
    const Case cases[] = {
        {"Halvex Serial Test Program", true, true},
        {"halvex serial test program", true, true},
        {"HALVEX LINKPROBE - COM3", true, true},
        {"Halvex LinkProbe", true, true},
        {"Halvex Serial Test Program (COM7 open)", true, true},
        {"Halvex Serial Test", true, false},
        {"Halvex LinkProb", true, false},
        {"About Halvex Serial Test Program", true, false},
        {" Halvex LinkProbe", true, false},
        {"", true, false},
        {"Halvex Serial Test Program", false, false},
    };
    for (const Case& c : cases) {
        DialogFixture f;
        const uint64_t window = f.peers.AddWindow(c.title, c.visible);
        f.dlg->BorrowPort(3);
        const std::vector<Notice> expected =
            c.matches ? std::vector<Notice>{{window, PORT_RELEASE, 3}} : std::vector<Notice>{};
        EXPECT_EQ(f.peers.posted, expected) << c.title;
        EXPECT_EQ(f.dlg->m_LentPort, c.matches ? 3 : -1) << c.title;
        // Without a matching window nobody has to let go of the port, so the one-second pause is
        // skipped and no loan is noted.
        EXPECT_EQ(f.clock.pauses, c.matches ? std::vector<uint32_t>{1000} : std::vector<uint32_t>{}) << c.title;
    }
}

TEST(BorrowPort, TwoInstancesAreToldOnceEachAndThePauseIsOnce)
{
    DialogFixture f;
    f.peers.AddWindow("Untitled - Notepad");
    const uint64_t a = f.peers.AddWindow("Halvex Serial Test Program");
    const uint64_t b = f.peers.AddWindow("Halvex LinkProbe COM12");
    const uint32_t before = f.clock.Now();
    f.dlg->BorrowPort(12);
    const std::vector<Notice> released = {{a, PORT_RELEASE, 12}, {b, PORT_RELEASE, 12}};
    EXPECT_EQ(f.peers.posted, released);
    EXPECT_EQ(f.clock.pauses, std::vector<uint32_t>{1000});
    EXPECT_GE(f.clock.Now() - before, 1000u);

    // One instance ends, another starts: the take-back goes to the windows there now.
    f.peers.RemoveWindow(a);
    const uint64_t c = f.peers.AddWindow("Halvex Serial Test Program");
    f.peers.posted.clear();
    // ReturnPort takes no port number; the 12 in the expected notices comes from m_LentPort.
    f.dlg->ReturnPort();
    const std::vector<Notice> reclaimed = {{b, PORT_RECLAIM, 12}, {c, PORT_RECLAIM, 12}};
    EXPECT_EQ(f.peers.posted, reclaimed);
    EXPECT_EQ(f.dlg->m_LentPort, -1);
    EXPECT_EQ(f.clock.pauses.size(), 1u) << "ReturnPort does not pause";
}

TEST(ReturnPort, NothingLentPostsNothing)
{
    DialogFixture f;
    f.peers.AddWindow("Halvex Serial Test Program");
    f.dlg->ReturnPort();
    EXPECT_TRUE(f.peers.posted.empty());
    // With nothing lent, ReturnPort must return before it even looks through the windows.
    EXPECT_EQ(f.peers.walks, 0);
}

TEST(ReturnPort, PeerGoneStillEndsTheLoan)
{
    DialogFixture f;
    const uint64_t peer = f.peers.AddWindow("Halvex Serial Test Program");
    f.dlg->BorrowPort(5);
    f.peers.RemoveWindow(peer);
    f.peers.posted.clear();
    f.dlg->ReturnPort();
    EXPECT_TRUE(f.peers.posted.empty());
    // The loan ends although nobody is left to tell. If the number stayed, a later ReturnPort
    // would reclaim a port that is no longer lent.
    EXPECT_EQ(f.dlg->m_LentPort, -1);
}

TEST(ReleaseLink, ClosesClearsEnablesAndGivesBack)
{
    DialogFixture f;
    f.ports.data = {"COM2", "COM7"};
    f.serial.ports = {7};
    f.dlg->ScanSerialPorts();
    const uint64_t peer = f.peers.AddWindow("Halvex Serial Test Program");
    f.dlg->BorrowPort(7);
    // The scan, the loan, the open port and the disabled buttons are set up by hand here, to give
    // ReleaseLink the state of a running update without running one.
    ASSERT_NE(f.dlg->m_Serial.Open(7, 9600, 'N', 8, 1), 0);
    for (int id = ids::kFirstPortButton; id <= ids::kLastPortButton; ++id)
        f.host.At(id).enabled = false;
    f.host.At(ids::kStatusLine).text = "Transferring";
    f.peers.posted.clear();

    f.dlg->ReleaseLink();
    EXPECT_EQ(f.dlg->m_Serial.GetPort(), -1);
    EXPECT_EQ(f.serial.line.openDevices, 0);
    EXPECT_EQ(f.host.Text(ids::kStatusLine), "");
    EXPECT_TRUE(f.host.At(2001).enabled && f.host.At(2002).enabled);
    EXPECT_FALSE(f.host.At(2003).enabled);
    EXPECT_EQ(f.peers.posted, (std::vector<Notice>{{peer, PORT_RECLAIM, 7}}));
    EXPECT_EQ(f.dlg->m_LentPort, -1);

    // The second call finds the port closed and m_LentPort at -1, so it must neither post a notice
    // nor add to the line's log. Calling ReleaseLink twice is allowed.
    const auto log = f.serial.line.log;
    f.peers.posted.clear();
    f.dlg->ReleaseLink();
    EXPECT_TRUE(f.peers.posted.empty());
    EXPECT_EQ(f.serial.line.log, log) << "the port is not touched again";
}

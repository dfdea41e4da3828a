/*
 * Drives the dialog's firmware transfer against the simulated Base on virtual time and checks what
 * went over the line, what the Base stored and what the user was shown. A typical test writes a
 * firmware file, runs WakeUp to bring the Base into its boot loader and build the page image, sets
 * a fault if it needs one, and then calls TransferFirmware. That order matters: a fault set after
 * WakeUp strikes the transfer and leaves the wake-up alone. The expected bytes are built here by
 * Pages and Frame, independently of the dialog, and compared with the link's record. State at the
 * moment a message box appears comes from the fixture's atBox, because by the time the call
 * returns it is too late to see the order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/bootloader/BootFixture.h"
#include "tests/bootloader/FailureAdvice.h"

using basesim::BaseConfig;
using basesim::VersionFault;

namespace {

const std::string kProduct = "Tarnel KV7.3 Base";
// Twenty characters; the pacing test relies on that length when it steps from the identification
// to the first frame.
const std::string kIdent = "&%*-TN-USB-KV73-1.00";

using boot_test::Advice;

// Makes count full pages of test data. Since 256 * 7 is a multiple of 256, the i * 7 term alone
// would repeat the same page; i / 256 shifts each page by one. With seed 1, byte 0 is 1 and byte
// 256 is 2 (1 + 1792 + 1, modulo 256), so a page sent twice or out of order shows up in a
// comparison.
std::vector<uint8_t> Pages(int count, uint8_t seed = 1)
{
    std::vector<uint8_t> bytes(size_t(count) * 256);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(seed + i * 7 + i / 256);
    return bytes;
}

// Builds the 261 bytes one page takes on the line: a four-byte offset, high byte first, 256 data
// bytes and a checksum. Pages count from 0 here, so page 2 starts with 00 00 02 00. The image must
// already be filled up to a whole page, because the loop reads 256 bytes from the offset without a
// bounds check.
std::vector<uint8_t> Frame(uint32_t page, const std::vector<uint8_t>& image)
{
    const uint32_t offset = page * 256;
    std::vector<uint8_t> f = {uint8_t(offset >> 24), uint8_t(offset >> 16), uint8_t(offset >> 8), uint8_t(offset)};
    // The sum covers the data but not the offset, and keeps the low eight bits: 256 bytes of 0xFF
    // add up to 0xFF00, which leaves 0x00.
    uint8_t sum = 0;
    for (uint32_t i = 0; i < 256; ++i) {
        f.push_back(image[offset + i]);
        sum = uint8_t(sum + image[offset + i]);
    }
    f.push_back(sum);
    return f;
}

// What the host sent from the identification on.
std::vector<uint8_t> AfterIdentification(BootFixture& f)
{
    const std::vector<uint8_t> all = f.HostValues();
    const std::vector<uint8_t> ident(kIdent.begin(), kIdent.end());
    // Finds the first occurrence of the identification, so the wake-up bytes before it, whose
    // number depends on the polls, drop out. An empty result means either that nothing followed
    // the identification or that it was not sent at all.
    const auto at = std::search(all.begin(), all.end(), ident.begin(), ident.end());
    return at == all.end() ? std::vector<uint8_t>{} : std::vector<uint8_t>(at + long(ident.size()), all.end());
}

// Checks that the run let go of the port. The fixture opens the port and disables the first port
// button before the run, so a closed line and an enabled button here are the work of the transfer.
void ExpectReleased(BootFixture& f)
{
    EXPECT_FALSE(f.line.open) << "port still open";
    EXPECT_EQ(f.dlg.m_Serial.GetPort(), -1);
    EXPECT_TRUE(f.host.At(ids::kFirstPortButton).enabled) << "port buttons not given back";
}

TEST(Transfer, WholeRunOnTheWire)
{
    BootFixture f;
    // The three blocks make 513 bytes, one more than two pages, so the last page has to be filled
    // up. Their checksums are easy to work out by hand, which also gives a check on Frame itself
    // further down.
    std::vector<uint8_t> firmware(256, 0xFF);  // page 1: checksum 0x00
    firmware.resize(512, 0x00);
    firmware[511] = 0x01;                      // page 2: checksum 0x01
    firmware.push_back(0x42);                  // page 3: one byte, the rest filled with 0xFF
    f.WriteFirmware(firmware);
    ASSERT_TRUE(f.WakeUp());
    f.dlg.TransferFirmware();

    // Speed commands at 9600 and 19200, the restart and the polls at 38400.
    const auto sent = f.HostBytes();
    // Fourteen fixed bytes: the five-byte speed command twice, then the four-byte restart. The
    // speeds list names just the first ten; the rest is filled in with 38400 once the number of
    // bytes sent is known.
    std::vector<uint8_t> expected = {0x1B, 0x24, 0x3A, 0x55, 0x39, 0x1B, 0x24, 0x3A, 0x55, 0x39, 0x1B, 0x23, 0x3A, 0x5A};
    std::vector<uint32_t> speeds = {9600, 9600, 9600, 9600, 9600, 19200, 19200, 19200, 19200, 19200};
    size_t at = expected.size();
    // The number of polls depends on when the Base answers after its reset, so the polls are
    // copied from what was sent instead of being fixed. The first byte that is not a poll ends the
    // run, and the identification must follow there.
    while (at < sent.size() && sent[at].value == 0xC0)
        expected.push_back(sent[at++].value);
    EXPECT_GE(at - 14, 2u) << "a poll on each tick";
    expected.insert(expected.end(), kIdent.begin(), kIdent.end());
    std::vector<uint8_t> image = firmware;
    // The file's 513 bytes become 768, three whole pages, with 0xFF after the single byte of page
    // 3. The Base is later expected to hold this filled image, not the bare file.
    image.resize(768, 0xFF);
    for (uint32_t page = 0; page < 3; ++page) {
        const std::vector<uint8_t> frame = Frame(page, image);
        expected.insert(expected.end(), frame.begin(), frame.end());
    }
    // The end marker is four bytes of 0xFF after the last frame, with no offset or checksum around
    // it.
    for (int i = 0; i < 4; ++i)
        expected.push_back(0xFF);
    EXPECT_EQ(f.HostValues(), expected);
    // Keeps the ten speeds already listed and gives each later byte 38400, from the restart
    // command through the end marker.
    speeds.resize(sent.size(), 38400);
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sent[i].baud, speeds[i]) << "byte " << i;
    // Checksums: 0x00 for a page of 0xFF, 0x01 for zeros and one 0x01; page 3 at 00 00 02 00.
    EXPECT_EQ(Frame(0, image)[260], 0x00);
    // Index 260 is the checksum, after 4 offset and 256 data bytes. Comparing Frame with
    // hand-worked values keeps a mistake in the helper from being matched by the same mistake in
    // the dialog.
    EXPECT_EQ(Frame(1, image)[260], 0x01);
    const std::vector<uint8_t> third = Frame(2, image);
    EXPECT_EQ(std::vector<uint8_t>(third.begin(), third.begin() + 4), (std::vector<uint8_t>{0x00, 0x00, 0x02, 0x00}));

    EXPECT_EQ(f.model.Image(), image);
    EXPECT_EQ(f.model.Summary(), "pages: 3, bytes: 768, resends: 0, result: complete");
    EXPECT_EQ(f.settings.values["Settings\\ComPort"], 7);
    ExpectReleased(f);
    EXPECT_EQ(f.host.Text(ids::kStatusLine), kProduct + " firmware successfully updated");
    EXPECT_EQ(f.host.Text(ids::kBootLoaderVersionLine), "Boot loader version  =  TN-BA73-1.00");
    EXPECT_EQ(f.host.Text(ids::kPageProgressLine), "Sending firmware page  3  of  3");
    ASSERT_EQ(f.host.boxes.size(), 1u);
    EXPECT_EQ(f.host.boxes[0].text, "The " + kProduct + " firmware has been successfully updated.     ");
    EXPECT_EQ(f.host.boxes[0].caption, "Firmware Update Complete");
    EXPECT_EQ(f.host.boxes[0].type, kMbIconInformation | kMbOk);
    EXPECT_EQ(f.host.waitCursorDepth, 0);
    EXPECT_EQ(f.host.waitCursorMax, 1);
    EXPECT_EQ(f.host.boxes[0].waitCursorDepth, 1) << "the wait cursor lasts the whole run";
    // By the time the box is up: page image closed, port remembered, link released, result shown.
    ASSERT_EQ(f.atBox.size(), 1u);
    // These values were captured by the fixture's message box callback, so they show what had been
    // done before the user could read the result, not merely by the end of the call.
    EXPECT_EQ(f.atBox[0].openFiles, 0);
    EXPECT_EQ(f.atBox[0].comPort, 7);
    EXPECT_FALSE(f.atBox[0].lineOpen);
    EXPECT_TRUE(f.atBox[0].portButtonsEnabled);
    EXPECT_EQ(f.atBox[0].status, kProduct + " firmware successfully updated");
    // The status lines were cleared before the identification went out, the step line after the version.
    const std::vector<std::string> status = f.host.TextsOf(ids::kStatusLine);
    ASSERT_GE(status.size(), 2u);
    EXPECT_EQ(status.front(), "");
    EXPECT_EQ(f.host.TextsOf(ids::kStepLine), std::vector<std::string>{""});
}

// One row of the failure table: setup arranges the fault, and first and second are the words
// before and after the product name in the message. Two pages by default, so that a fault can
// strike after one page was accepted. The page numbers in the faults count from 0, so closeAtPage
// = 1 means the second page.
struct FailureCase {
    const char* name;
    void (*setup)(BootFixture&);  // faults of the Base, or bytes it puts on the line
    const char* first;
    const char* second;
    int pages = 2;
};

TEST(Transfer, EveryFailureEndsWithItsMessage)
{
    const FailureCase cases[] = {
        {"no version answer", [](BootFixture& f) { f.model.Faults().version = VersionFault::NoAnswer; },
         "No response from the ", "."},
        {"version too slow",
         [](BootFixture& f) { f.model.Faults().answerDelayMs = 3100; }, "No response from the ", "."},
        {"characters without a carriage return",
         [](BootFixture& f) {
             // The model's own version answer is switched off, so the bytes put on the line by
             // hand are the whole reply. The same pairing is used in the other rows that send
             // their own bytes.
             f.model.Faults().version = VersionFault::NoAnswer;
             f.line.BaseSend(std::vector<uint8_t>(150, 'X'), 150);  // after the purge
         },
         "No response from the ", "."},
        {"more than 100 characters, then a carriage return",
         [](BootFixture& f) {
             // 300 characters are well past the limit of 100, but a carriage return does end them.
             // That makes this an invalid version, whereas the row above, without a carriage
             // return, ends as no response.
             f.model.Faults().version = VersionFault::NoAnswer;
             std::vector<uint8_t> flood(300, 'X');
             flood.push_back('\r');
             flood.push_back('!');
             f.line.BaseSend(flood, 150);
         },
         "Invalid version response from the ", ".     "},
        {"wrong version", [](BootFixture& f) { f.model.Faults().version = VersionFault::Wrong; },
         "Invalid version response from the ", ".     "},
        {"lower case", [](BootFixture& f) { f.model.Faults().version = VersionFault::LowerCase; },
         "Invalid version response from the ", ".     "},
        {"11 characters", [](BootFixture& f) { f.model.Faults().version = VersionFault::Short; },
         "Invalid version response from the ", ".     "},
        {"13 characters (line feed)", [](BootFixture& f) { f.model.Faults().version = VersionFault::Long; },
         "Invalid version response from the ", ".     "},
        {"carriage return alone",
         [](BootFixture& f) {
             // A version with no characters before the carriage return is refused here, although
             // the answer made by VersionFault::NulFirst, which also shows as empty, is accepted
             // in a later test. The two must not be treated alike.
             f.model.Faults().version = VersionFault::NoAnswer;
             f.line.BaseSend({'\r', '!'}, 150);
         },
         "Invalid version response from the ", ".     "},
        // A wake-up answer is skipped only before the version answer's first byte.
        {"a wake-up answer inside the version answer",
         [](BootFixture& f) {
             f.model.Faults().version = VersionFault::NoAnswer;
             // The literal is split after \xD0 because a hex escape takes in as many hex digits as
             // follow; joined up, the 1 of the version would become part of the escape.
             const std::string answer = "TN-BA73-\xD0""1.00\r!";
             f.line.BaseSend(std::vector<uint8_t>(answer.begin(), answer.end()), 150);
         },
         "Invalid version response from the ", ".     "},
        {"wake-up answers and nothing else",
         [](BootFixture& f) {
             // Skipped wake-up answers do not count as a version, so the wait still runs out and
             // the message is the one for silence, not the one for a wrong version.
             f.model.Faults().version = VersionFault::NoAnswer;
             f.line.BaseSend(std::vector<uint8_t>(3, 0xD0), 150);
         },
         "No response from the ", "."},
        {"no ready byte", [](BootFixture& f) { f.model.Faults().noReady = true; }, "No ready response from the ",
         ".     "},
        {"line feed before the ready byte", [](BootFixture& f) { f.model.Faults().lineFeedBeforeReady = true; },
         "Invalid ready response from the ", ".     "},
        {"silent after page 1", [](BootFixture& f) { f.model.Faults().silentAfterPage = 0; }, "No response from the ",
         "."},
        {"line closed at page 2", [](BootFixture& f) { f.model.Faults().closeAtPage = 1; }, "No response from the ",
         "."},
        {"garbage page answer", [](BootFixture& f) { f.model.Faults().garbagePage = 1; },
         "Invalid ready response from the ", ".     "},
        {"fifth resend request",
         [](BootFixture& f) {
             // A page may be sent five times, once and then four resends. Five refusals turn down
             // the last of these too, which ends the run; four refusals still succeed, as the
             // resend test shows.
             f.model.Faults().refusePage = 1;
             f.model.Faults().refuseCount = 5;
         },
         "Invalid ready response from the ", ".     "},
    };
    // Each row gets a new fixture, so faults, recorded events and line bytes do not carry over. A
    // failing ASSERT leaves the whole test, and the trace names the row it stopped in.
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        BootFixture f;
        f.WriteFirmware(Pages(c.pages));
        ASSERT_TRUE(f.WakeUp());
        // Set after WakeUp has succeeded, so the fault meets the transfer and the wake-up runs
        // undisturbed.
        c.setup(f);
        f.dlg.TransferFirmware();

        ASSERT_EQ(f.host.boxes.size(), 1u);
        EXPECT_EQ(f.host.boxes[0].text, c.first + kProduct + c.second + Advice());
        EXPECT_EQ(f.host.boxes[0].caption, "Firmware Update Error");
        EXPECT_EQ(f.host.boxes[0].type, kMbIconWarning | kMbOk);
        EXPECT_EQ(f.host.Text(ids::kStatusLine), "Firmware update failed");
        ExpectReleased(f);
        // The failure exit's order: page image closed, link released (clearing 1011), status, box.
        ASSERT_EQ(f.atBox.size(), 1u);
        EXPECT_EQ(f.atBox[0].openFiles, 0);
        EXPECT_FALSE(f.atBox[0].lineOpen);
        EXPECT_TRUE(f.atBox[0].portButtonsEnabled);
        EXPECT_EQ(f.atBox[0].status, "Firmware update failed");
        // Guards the end() - 3 below, which would be out of range with fewer than three events.
        ASSERT_GE(f.host.events.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(f.host.events.end() - 3, f.host.events.end()),
                  (std::vector<std::string>{"text 1011 ", "text 1011 Firmware update failed", "box"}));
        EXPECT_EQ(f.host.boxes[0].waitCursorDepth, 1);
        // Uses count because reading the key with square brackets would insert it. A failed run
        // must not leave the port remembered.
        EXPECT_EQ(f.settings.values.count("Settings\\ComPort"), 0u);
        const std::vector<uint8_t> after = AfterIdentification(f);
        // The size is tested first because end() - 4 needs four bytes. Neighbouring data bytes
        // from Pages differ by 7, so four equal bytes at the end cannot come from a page and would
        // have to be the end marker.
        EXPECT_FALSE(after.size() >= 4 && std::equal(after.end() - 4, after.end(),
                                                      std::vector<uint8_t>(4, 0xFF).begin()))
            << "an end marker after a failure";
        EXPECT_EQ(f.host.waitCursorDepth, 0);
    }
}

// Covers the empty answer that is accepted: the version line shows nothing after its two spaces
// and the update still completes. The version texts that are refused are in the failure table
// above.
TEST(Transfer, AcceptsTheExpectedVersionOrAnEmptyOneOnly)
{
    BootFixture f;
    f.WriteFirmware(Pages(1));
    ASSERT_TRUE(f.WakeUp());
    f.model.Faults().version = VersionFault::NulFirst;
    f.dlg.TransferFirmware();
    EXPECT_EQ(f.host.Text(ids::kBootLoaderVersionLine), "Boot loader version  =  ");
    EXPECT_EQ(f.host.Text(ids::kStatusLine), kProduct + " firmware successfully updated");
}

// Wake-up answers that come after the input was flushed (a poll answered late)
// stand before the version answer; no answer taken starts with one, so they are
// skipped, and the run goes on.
TEST(Transfer, LateWakeUpAnswersBeforeTheVersionAreSkipped)
{
    struct Case {
        const char* name;
        void (*setup)(BootFixture&);
        const char* version;  // as the window shows it
    };
    const Case cases[] = {
        {"one, from the Base", [](BootFixture& f) { f.model.Faults().latePollAnswer = true; }, "TN-BA73-1.00"},
        {"one, before the empty answer",
         [](BootFixture& f) {
             // Both faults together: the skipping must stop at the first byte of the empty version
             // answer and still accept it.
             f.model.Faults().latePollAnswer = true;
             f.model.Faults().version = VersionFault::NulFirst;
         },
         ""},
        {"three, between the flush and a slow version answer",
         [](BootFixture& f) {
             // The version answer is held back to 200 so that the three wake-up answers, sent at
             // 150, arrive after the flush but ahead of it.
             f.model.Faults().answerDelayMs = 200;
             f.line.BaseSend(std::vector<uint8_t>(3, 0xD0), 150);
         },
         "TN-BA73-1.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BootFixture f;
        f.WriteFirmware(Pages(2));
        ASSERT_TRUE(f.WakeUp());
        c.setup(f);
        f.dlg.TransferFirmware();
        // Boxes may be empty without failing the check, and the text of the first box is read only
        // when the check fails, in which case there is one.
        EXPECT_TRUE(f.host.boxes.empty() || f.host.boxes[0].caption != "Firmware Update Error")
            << f.host.boxes[0].text;
        EXPECT_EQ(f.host.Text(ids::kBootLoaderVersionLine), std::string("Boot loader version  =  ") + c.version);
        EXPECT_EQ(f.host.Text(ids::kStatusLine), kProduct + " firmware successfully updated");
    }
}

// An answer delay of 2900 ms stays just inside the 3000 ms limit for the version and page answers;
// 3100 ms is the failing counterpart in the table above. Wire time is switched on as well, so the
// time the characters take has to fit in too.
TEST(Transfer, SlowButInTimeBaseCompletesWithWireTime)
{
    BaseConfig config;
    config.faults.answerDelayMs = 2900;
    // The faults are handed to the constructor here, so the wake-up runs with them as well and
    // must still succeed.
    BootFixture f(config);
    f.line.SetWireTime(true);
    f.WriteFirmware(Pages(2));
    ASSERT_TRUE(f.WakeUp());
    f.dlg.TransferFirmware();
    EXPECT_EQ(f.host.Text(ids::kStatusLine), kProduct + " firmware successfully updated");
    f.line.Run();  // the end marker's last character time
    EXPECT_EQ(f.model.Image(), Pages(2));
}

// Takes each page to the limit of resends. Four refusals on each of three pages make 12 resends
// and 15 frames, 3915 bytes, followed by the four of the end marker.
TEST(Transfer, ResendsTheSameFrameUpToFourTimesAPage)
{
    BaseConfig config;
    config.faults.refuseEveryPage = true;
    config.faults.refuseCount = 4;  // every page needs all five sends
    BootFixture f(config);
    const std::vector<uint8_t> firmware = Pages(3);
    f.WriteFirmware(firmware);
    ASSERT_TRUE(f.WakeUp());
    // The read counter runs on from the fixture's start, so the transfer's own reads are taken as
    // a difference.
    const int readsBefore = f.faultyFiles.reads;
    f.dlg.TransferFirmware();

    EXPECT_EQ(f.host.Text(ids::kStatusLine), kProduct + " firmware successfully updated");
    EXPECT_EQ(f.model.Image(), firmware);
    EXPECT_EQ(f.model.Stats().resendsRequested, 12);
    std::vector<uint8_t> frames;
    // The five frames of a page are identical, offset and checksum included. A resend therefore
    // has to repeat the bytes already in hand; the single read per page checked below confirms it.
    for (uint32_t page = 0; page < 3; ++page)
        for (int send = 0; send < 5; ++send) {
            const std::vector<uint8_t> frame = Frame(page, firmware);
            frames.insert(frames.end(), frame.begin(), frame.end());
        }
    frames.insert(frames.end(), 4, 0xFF);
    EXPECT_EQ(AfterIdentification(f), frames);
    // One read, progress text, pumped message and (page 1) repaint per page, none per resend.
    EXPECT_EQ(f.faultyFiles.reads - readsBefore, 3);
    EXPECT_EQ(std::count(f.host.events.begin(), f.host.events.end(), "pump"), 3);
    EXPECT_EQ(std::count(f.host.events.begin(), f.host.events.end(), "post 15"), 3);
    EXPECT_EQ(f.host.invalidations, 1);
    EXPECT_EQ(f.host.TextsOf(ids::kPageProgressLine),
              (std::vector<std::string>{"", "Sending firmware page  1  of  3", "Sending firmware page  2  of  3",
                                        "Sending firmware page  3  of  3"}));
}

// Checks the order of the window's work for each page: progress text, repaint on pages 1, 5 and 9,
// then the posted message and one pumped message. With ten pages the remainder test page % 4 == 1
// gives three repaints.
TEST(Transfer, TenPagesShowTheirProgressAndRepaintEveryFourth)
{
    BootFixture f;
    f.WriteFirmware(Pages(10));
    ASSERT_TRUE(f.WakeUp());
    // Drops what the wake-up recorded, so the list that follows starts with the transfer.
    f.host.events.clear();
    f.dlg.TransferFirmware();

    std::vector<std::string> expected;
    for (int page = 1; page <= 10; ++page) {
        expected.push_back("text 1010 Sending firmware page  " + std::to_string(page) + "  of  10");
        if (page % 4 == 1) {
            expected.push_back("invalidate");
            expected.push_back("update");
        }
        expected.push_back("post 15");
        expected.push_back("pump");
    }
    expected.push_back("box");
    std::vector<std::string> pageEvents;
    bool inPages = false;
    for (const std::string& e : f.host.events) {
        inPages = inPages || e.rfind("text 1010 Sending", 0) == 0;
        // Collection starts at the first progress text. From there it keeps texts for control 1010
        // and events that are not texts, which works because no other recorded event begins with a
        // t. Texts for other controls, such as the final status, are left out.
        if (inPages && (e.rfind("text 1010", 0) == 0 || e[0] != 't'))
            pageEvents.push_back(e);
    }
    EXPECT_EQ(pageEvents, expected);
    EXPECT_EQ(f.host.invalidations, 3);
    EXPECT_EQ(f.model.Stats().pagesAccepted, 10);
}

TEST(Transfer, CommandsAtTheWrongSpeedNeverReachTheBase)
{
    // A Base left at 38400 by an earlier run: both speed commands arrive garbled,
    // the restart is heard, and the update goes through.
    BootFixture f;
    // Two speed commands, the first sent at 9600 and the second at 19200, leave the model at
    // 38400. The port then goes back to 9600, where the fixture opened it, so WakeUp starts as
    // usual against a Base at another speed.
    f.line.Link().HostSend(reinterpret_cast<const uint8_t*>("\x1B$:U9"), 5, f.clock.GetTickCount());
    f.dlg.m_Serial.Reconfigure(19200, 'N', '8');
    f.line.Link().HostSend(reinterpret_cast<const uint8_t*>("\x1B$:U9"), 5, f.clock.GetTickCount());
    f.dlg.m_Serial.Reconfigure(9600, 'N', '8');
    ASSERT_EQ(f.model.Baud(), 38400u);
    // The two commands above were heard correctly and stand in the log too. Starting the search
    // after them keeps them from being taken for commands sent by WakeUp.
    const size_t heardBefore = f.model.HeardLog().size();
    f.WriteFirmware(Pages(1));
    ASSERT_TRUE(f.WakeUp());
    std::string heardSlow;
    for (size_t i = heardBefore; i < f.model.HeardLog().size(); ++i) {
        const auto& h = f.model.HeardLog()[i];
        // Keeps bytes that arrived without an error while the Base still ran its application, so
        // neither garbled bytes nor boot loader traffic can match a command.
        if (!h.error && h.state == basesim::BaseState::Application)
            heardSlow.push_back(char(h.value));
    }
    EXPECT_EQ(heardSlow.find("\x1B$:U9"), std::string::npos);
    EXPECT_NE(heardSlow.find("\x1B#:Z"), std::string::npos);
    f.dlg.TransferFirmware();
    EXPECT_EQ(f.model.Image(), Pages(1));
}

// An empty file still passes the wake-up, including the building of the page image, so it is the
// transfer that has to refuse it. Zero pages must not count as a finished update: no end marker,
// no remembered port and an error box.
TEST(Transfer, EmptyFirmwareSendsNothingAndFails)
{
    BootFixture f;
    f.WriteFirmware({});
    ASSERT_TRUE(f.WakeUp());
    f.dlg.TransferFirmware();

    EXPECT_EQ(AfterIdentification(f), std::vector<uint8_t>{}) << "no frame, no end marker";
    ASSERT_EQ(f.host.boxes.size(), 1u);
    EXPECT_EQ(f.host.boxes[0].text,
              "The firmware file is empty: there is nothing to send to the " + kProduct + "." + Advice());
    EXPECT_EQ(f.host.boxes[0].caption, "Firmware Update Error");
    EXPECT_EQ(f.host.boxes[0].type, kMbIconWarning | kMbOk);
    EXPECT_EQ(f.host.Text(ids::kStatusLine), "Firmware update failed");
    EXPECT_EQ(f.settings.values.count("Settings\\ComPort"), 0u);
    EXPECT_EQ(f.model.CompletedUpdates(), 0);
    ExpectReleased(f);
    ASSERT_EQ(f.atBox.size(), 1u);
    EXPECT_EQ(f.atBox[0].openFiles, 0) << "page image closed before the box";
}

TEST(Transfer, AnEndMarkerThatDidNotLeaveTheHostIsAFailure)
{
    // The adapter pulled right after the last page was accepted, or a line whose
    // bytes never leave: the Base never got the end marker and still runs its boot
    // loader, so the update must not be reported, nor the port remembered.
    struct Case {
        const char* name;
        void (*fault)(basesim::SimulatedLine&);
        // How many bytes of the end marker the link records as sent. This is 0 when the adapter
        // goes first and 4 when the bytes are written but never drain, so a successful write alone
        // does not prove delivery.
        size_t markerBytesSent;
    };
    const Case cases[] = {
        {"adapter pulled after the last page", [](basesim::SimulatedLine& l) { l.pullAfterPages = 3; }, 0},
        {"written bytes never leave", [](basesim::SimulatedLine& l) { l.drainStalls = true; }, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BootFixture f;
        f.WriteFirmware(Pages(3));
        ASSERT_TRUE(f.WakeUp());
        c.fault(f.line);
        f.dlg.TransferFirmware();

        const std::vector<uint8_t> after = AfterIdentification(f);
        // Must hold before the subtraction below, since the sizes are unsigned and a shorter
        // result would wrap to a huge number. Three frames of 261 bytes make 783.
        ASSERT_GE(after.size(), 3u * 261u);
        EXPECT_EQ(after.size() - 3u * 261u, c.markerBytesSent);
        EXPECT_EQ(f.model.Stats().pagesAccepted, 3);
        ASSERT_EQ(f.host.boxes.size(), 1u);
        EXPECT_EQ(f.host.boxes[0].text, "The connection to the " + kProduct + " was lost at the end of the update." +
                                            Advice());
        EXPECT_EQ(f.host.boxes[0].caption, "Firmware Update Error");
        EXPECT_EQ(f.host.boxes[0].type, kMbIconWarning | kMbOk);
        EXPECT_EQ(f.host.Text(ids::kStatusLine), "Firmware update failed");
        EXPECT_EQ(f.settings.values.count("Settings\\ComPort"), 0u);
        ExpectReleased(f);
    }
}

TEST(Transfer, AShortReadOfThePageImageFailsInsteadOfSendingStaleBytes)
{
    struct Case {
        const char* name;
        // With 256 added, three real pages are reported as four: three frames go out and the
        // fourth read comes up short.
        int64_t lengthDelta;  // the page image claims a page more than it holds
        int failRead;         // this read of the transfer fails (1-based)
    };
    for (const Case c : {Case{"page image shorter than its length", 256, 0}, Case{"read error", 0, 2}}) {
        SCOPED_TRACE(c.name);
        BootFixture f;
        const std::vector<uint8_t> firmware = Pages(3);
        f.WriteFirmware(firmware);
        ASSERT_TRUE(f.WakeUp());
        f.faultyFiles.lengthDelta = c.lengthDelta;
        // The counter already includes reads made before the transfer, so the failing read is set
        // relative to it. A zero leaves the fault off.
        if (c.failRead)
            f.faultyFiles.failReadAt = f.faultyFiles.reads + c.failRead;
        f.dlg.TransferFirmware();

        // Pages sent before the failure: a read that fails as the 2nd leaves 1 good page, and the
        // overlong length leaves all 3. The comparison below also shows that no end marker follows
        // them.
        const int good = c.failRead ? c.failRead - 1 : 3;
        std::vector<uint8_t> frames;
        for (int page = 0; page < good; ++page) {
            const std::vector<uint8_t> frame = Frame(uint32_t(page), firmware);
            frames.insert(frames.end(), frame.begin(), frame.end());
        }
        EXPECT_EQ(AfterIdentification(f), frames);
        ASSERT_EQ(f.host.boxes.size(), 1u);
        EXPECT_EQ(f.host.boxes[0].text, "Unable to read the temporary firmware file." + Advice());
        EXPECT_EQ(f.host.boxes[0].caption, "Firmware Update Error");
        EXPECT_EQ(f.host.boxes[0].type, kMbIconWarning | kMbOk);
        EXPECT_EQ(f.host.Text(ids::kStatusLine), "Firmware update failed");
        EXPECT_EQ(f.settings.values.count("Settings\\ComPort"), 0u);
        ExpectReleased(f);
        // The page image is closed again: the controller can delete it.
        ASSERT_EQ(f.atBox.size(), 1u);
        EXPECT_EQ(f.atBox[0].openFiles, 0);
        f.dlg.DeletePageImage();
        EXPECT_FALSE(f.files.Exists(f.dlg.m_TempDir + "Hex.tmp"));
    }
}

// Index of the identification's first byte among the host's bytes.
size_t IdentificationAt(const std::vector<basesim::BaseLink::WireByte>& sent)
{
    // Adding the length on the left avoids subtracting from an unsigned size, which would wrap if
    // fewer bytes were sent than the identification has. When it is not found the result is the
    // size itself, which the caller checks before using the index.
    for (size_t i = 0; i + kIdent.size() <= sent.size(); ++i) {
        size_t n = 0;
        while (n < kIdent.size() && sent[i + n].value == uint8_t(kIdent[n]))
            ++n;
        if (n == kIdent.size())
            return i;
    }
    return sent.size();
}

TEST(Transfer, PacesTheLineWithBusyWaits)
{
    BootFixture f;
    f.WriteFirmware(Pages(3));
    ASSERT_TRUE(f.WakeUp());
    f.dlg.TransferFirmware();
    ASSERT_EQ(f.host.Text(ids::kStatusLine), kProduct + " firmware successfully updated");

    const auto sent = f.HostBytes();
    const size_t ident = IdentificationAt(sent);
    ASSERT_LT(ident, sent.size());
    // 20 identification bytes, three frames of 261 and four end marker bytes. Besides checking the
    // total, this keeps the fixed indexes below inside the list.
    ASSERT_EQ(sent.size(), ident + 20 + 3 * 261 + 4);
    // Time from one byte to the next in whole milliseconds, rounded down, so a gap of 19.9 ms
    // counts as 19 and fails a limit of 20.
    auto gapMs = [&](size_t from) { return (sent[from + 1].sentUs - sent[from].sentUs) / 1000; };
    EXPECT_GE(gapMs(ident - 1), 100u) << "before the identification";
    for (size_t page = 0; page < 3; ++page) {
        // Within a frame, index 3 is the last offset byte, 259 the last data byte and 260 the
        // checksum. For the third page, the byte after the checksum is the first of the end
        // marker.
        const size_t frame = ident + 20 + page * 261;
        EXPECT_GE(gapMs(frame + 3), 20u) << "after the offset of page " << page + 1;
        EXPECT_GE(gapMs(frame + 259), 10u) << "after the data of page " << page + 1;
        EXPECT_GE(gapMs(frame + 260), 20u) << "after the checksum of page " << page + 1;
    }
    ASSERT_EQ(f.atBox.size(), 1u);
    // No byte follows the end marker, so the last pause is measured up to the moment the message
    // box came up.
    EXPECT_GE(f.atBox[0].linkMs - sent.back().sentUs / 1000, 20u) << "after the end marker";
    EXPECT_TRUE(f.clock.pauses.empty()) << "the waits spin, they do not sleep";
}

TEST(Transfer, EachWaitForAnAnswerHasItsOwnLimit)
{
    // Measured from the host's last byte (the identification, or the frame left
    // unanswered) to the failure's message box, which comes at once after the limit.
    struct Case {
        const char* name;
        void (*setup)(BootFixture&);
        const char* first;
        uint64_t atLeastMs;  // the pacing wait after the last byte, and the limit
        uint64_t atMostMs;
    };
    const Case cases[] = {
        {"version answer: 3000 ms", [](BootFixture& f) { f.model.Faults().version = VersionFault::NoAnswer; },
         "No response from the ", 20 + 3000, 20 + 3000 + 60},
        {"ready byte: 2000 ms", [](BootFixture& f) { f.model.Faults().noReady = true; },
         "No ready response from the ", 20 + 2000, 20 + 2000 + 100},
        {"page answer: 3000 ms", [](BootFixture& f) { f.model.Faults().silentAfterPage = 0; },
         "No response from the ", 20 + 3000, 20 + 3000 + 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BootFixture f;
        f.WriteFirmware(Pages(2));
        ASSERT_TRUE(f.WakeUp());
        c.setup(f);
        f.dlg.TransferFirmware();
        ASSERT_EQ(f.host.boxes.size(), 1u);
        // rfind from position 0 finds the text only at the very start, so this is a test of how
        // the message begins.
        EXPECT_EQ(f.host.boxes[0].text.rfind(c.first, 0), 0u) << f.host.boxes[0].text;
        const uint64_t elapsed = f.atBox[0].linkMs - f.HostBytes().back().sentUs / 1000;
        EXPECT_GE(elapsed, c.atLeastMs);
        EXPECT_LE(elapsed, c.atMostMs);
    }
}

// A failed read must end the run at once with the message for an invalid answer, not count as
// silence and not lead to a resend.
TEST(Transfer, AFailedReadIsNoAnswerToWaitFor)
{
    // The read that fails although a byte was waiting: the 1st (version), the
    // 14th (ready byte, after the 12 characters and the carriage return), the 15th (page answer).
    struct Case {
        const char* name;
        int failRead;
        const char* first;
        const char* second;
        size_t framesSent;
    };
    const Case cases[] = {
        {"version answer", 1, "Invalid version response from the ", ".     ", 0},
        {"ready byte", 14, "Invalid ready response from the ", ".     ", 0},
        {"page answer", 15, "Invalid ready response from the ", ".     ", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BootFixture f;
        f.WriteFirmware(Pages(2));
        ASSERT_TRUE(f.WakeUp());
        // Counted from the reads the wake-up has already made. The version takes reads 1 to 13,
        // twelve characters and the carriage return, so 14 is the ready byte and 15 the answer to
        // the first page.
        f.line.failReadAt = f.line.reads + c.failRead;
        f.dlg.TransferFirmware();
        ASSERT_EQ(f.host.boxes.size(), 1u);
        EXPECT_EQ(f.host.boxes[0].text, c.first + kProduct + c.second + Advice());
        EXPECT_EQ(f.host.Text(ids::kStatusLine), "Firmware update failed");
        EXPECT_EQ(AfterIdentification(f).size(), c.framesSent * 261) << "no resend, no end marker";
        ExpectReleased(f);
    }
}

// A page image that cannot be opened takes a different way out from the transfer failures: the
// message has no advice text and no warning icon, and the status line stays empty. The port is
// still released before the box appears.
TEST(Transfer, MissingPageImage)
{
    BootFixture f;
    f.WriteFirmware(Pages(1));
    ASSERT_TRUE(f.WakeUp());
    f.dlg.DeletePageImage();
    f.dlg.TransferFirmware();
    EXPECT_EQ(AfterIdentification(f), std::vector<uint8_t>{});
    ASSERT_EQ(f.host.boxes.size(), 1u);
    EXPECT_EQ(f.host.boxes[0].text, "Unable to open the temporary firmware file.               ");
    EXPECT_EQ(f.host.boxes[0].caption, "Firmware Update Error");
    EXPECT_EQ(f.host.boxes[0].type, kMbOk);
    EXPECT_EQ(f.host.Text(ids::kStatusLine), "");
    ExpectReleased(f);
    ASSERT_EQ(f.atBox.size(), 1u);
    EXPECT_FALSE(f.atBox[0].lineOpen) << "released before the box";
    for (const std::string& status : f.host.TextsOf(ids::kStatusLine))
        EXPECT_EQ(status, "") << "no failure status for a missing page image";
    EXPECT_EQ(f.settings.values.count("Settings\\ComPort"), 0u);
}

// With the firmware file gone the run stops before it sends a byte, and unlike the other failures
// it leaves the port open and selected.
TEST(Transfer, FirmwareFileGoneSendsNothingAndKeepsThePort)
{
    BootFixture f;
    f.WriteFirmware(Pages(1));
    ASSERT_TRUE(f.WakeUp());
    const size_t before = f.HostBytes().size();
    std::filesystem::remove(f.dlg.m_ProgramDir + f.dlg.m_FirmwareFile);
    // Set directly so that there is a text to clear; without it, an empty status line at the end
    // would prove nothing.
    f.host.At(ids::kStatusLine).text = "prompt";
    f.dlg.TransferFirmware();
    EXPECT_EQ(f.HostBytes().size(), before);
    ASSERT_EQ(f.host.boxes.size(), 1u);
    EXPECT_EQ(f.host.boxes[0].caption, kProduct + " Update");  // the file check's own warning
    EXPECT_EQ(f.dlg.m_Serial.GetPort(), 7);
    EXPECT_TRUE(f.line.open);
    EXPECT_EQ(f.host.Text(ids::kStatusLine), "") << "the run no longer waits: no reset prompt";
    EXPECT_EQ(f.host.waitCursorDepth, 0);
}

}  // namespace

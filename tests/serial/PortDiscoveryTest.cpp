/*
 * Checks how the dialog finds serial ports and offers them. ScanSerialPorts reads the strings in
 * ports.data into a sorted table of 22 slots and a presence flag per COM number.
 * OnRefreshSerialPorts scans, then labels and shows the radio button of each filled slot,
 * preselects one and decides whether an update can begin. Slot 0 belongs to button 2001, slot 1 to
 * 2002 and so on, which is why the tests compare button numbers. EnablePortButtons works from the
 * table that an earlier scan left.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/serial/DialogFixture.h"
#include "ui/ControlIds.h"

namespace {

// The spaces at the end belong to the text, as the box is compared exactly.
const char kNoPorts[] = "There are no serial ports installed on this computer.     ";

std::vector<int> Slots(const CVELT_UpdateDlg& dlg)
{
    return std::vector<int>(dlg.m_ComPortTable, dlg.m_ComPortTable + 22);
}

// Pads the expected ports with -1, the mark of an empty slot, so that the whole table is compared:
// {2, 5} becomes 2, 5 and twenty times -1.
std::vector<int> Filled(std::vector<int> ports)
{
    ports.resize(22, -1);
    return ports;
}

// Only prepares the dialog; each test calls the scan or the refresh itself. A firmware file is set
// because Begin Update stays disabled without one.
struct Refreshed : DialogFixture {
    explicit Refreshed(std::vector<std::string> data, uint8_t commandLinePort = 255)
        : DialogFixture(commandLinePort)
    {
        ports.data = std::move(data);
        dlg->m_FirmwareFile = "KV73_Base.bin";
        dlg->m_FirmwareVersion = "V1.07";
    }
    // Gives 0 when no port button is checked.
    int Checked() { return host.GetCheckedRadioButton(ids::kFirstPortButton, ids::kLastPortButton); }
};

}  // namespace

TEST(ScanSerialPorts, WhichValuesNamePorts)
{
    struct Case {
        const char* what;
        std::vector<std::string> data;
        std::vector<int> slots;
    };
    std::vector<std::string> many;
    std::vector<int> first22;
    // Listed from 25 down, so a scan that simply kept the first 22 values read would end up with 4
    // to 25 instead of 1 to 22.
    for (int n = 25; n >= 1; --n)
        many.push_back("COM" + std::to_string(n));
    for (int n = 1; n <= 22; ++n)
        first22.push_back(n);
    const Case cases[] = {
        {"mixed case, ascending", {"COM3", "com1", "COM12"}, {1, 3, 12}},
        {"duplicates merged", {"COM4", "COM4", "cOm4"}, {4}},
        {"not exactly COM1..COM100", {"COM101", "COM0", "COM03", "COM 3", "COM3 ", " COM3", "COM", "", "LPT1", "COM-1"}, {}},
        {"the ends of the range", {"COM100", "COM1"}, {1, 100}},
        {"only the 22 lowest of 25", many, first22},
    };
    for (const Case& c : cases) {
        Refreshed f(c.data);
        f.dlg->ScanSerialPorts();
        EXPECT_EQ(Slots(*f.dlg), Filled(c.slots)) << c.what;
        EXPECT_TRUE(f.host.boxes.empty()) << c.what;
        // The scan must leave no key open behind it, and must have closed the port list exactly
        // once.
        EXPECT_FALSE(f.dlg->m_hSerialCommKey);
        EXPECT_EQ(f.ports.closes, 1);
        // Presence is wider than the table: COM23 to COM25 get no slot in the last case but must
        // still be flagged. The search is for the upper-case spelling, so "com1" is not checked
        // here.
        for (int n = 1; n <= 100; ++n) {
            const bool listed = std::find(c.data.begin(), c.data.end(), "COM" + std::to_string(n)) != c.data.end();
            if (listed) {
                EXPECT_EQ(f.dlg->m_PortPresent[n - 1], 1) << c.what << " COM" << n;
            }
        }
    }
}

// The index of the failing value counts from 0: COM5 and COM2 are read, COM9 fails, and COM1
// behind it is never reached. What was read before the failure is kept and sorted.
TEST(ScanSerialPorts, StopsAtTheFirstValueThatCannotBeRead)
{
    Refreshed f({"COM5", "COM2", "COM9", "COM1"});
    f.ports.failAt = 2;
    f.dlg->ScanSerialPorts();
    EXPECT_EQ(Slots(*f.dlg), Filled({2, 5}));
}

// The first scan fills slot and flag for COM3, so the second one has something to clear. Flags are
// indexed by number minus one, hence index 2.
TEST(ScanSerialPorts, MissingMapEmptiesTheTableWithAWarning)
{
    Refreshed f({"COM3"});
    f.dlg->ScanSerialPorts();
    f.ports.openFails = true;
    f.dlg->ScanSerialPorts();
    EXPECT_EQ(Slots(*f.dlg), Filled({}));
    EXPECT_EQ(f.dlg->m_PortPresent[2], 0);
    ASSERT_EQ(f.host.boxes.size(), 1u);
    EXPECT_EQ(f.host.boxes[0].text, kNoPorts);
    EXPECT_FALSE(f.host.boxes[0].ownCaption) << "the application's name is the caption";
    EXPECT_EQ(f.host.boxes[0].type, kMbOk | kMbIconWarning);
}

TEST(OnRefreshSerialPorts, ButtonsFollowTheTable)
{
    Refreshed f({"COM3", "com1", "COM12"});
    // Every button starts shown and enabled with an old label, so the unused ones pass only if the
    // refresh really hides and disables them.
    for (int id = ids::kFirstPortButton; id <= ids::kLastPortButton; ++id)
        f.host.At(id) = {"old", true, true, false};
    f.dlg->OnRefreshSerialPorts();

    const char* labels[] = {"COM1", "COM3", "COM12"};
    for (int i = 0; i < 22; ++i) {
        const FakeDialogHost::Control& button = f.host.At(ids::kFirstPortButton + i);
        if (i < 3) {
            EXPECT_EQ(button.text, labels[i]);
            EXPECT_TRUE(button.visible && button.enabled) << i;
        } else {
            EXPECT_FALSE(button.visible || button.enabled) << i;
        }
    }
    EXPECT_EQ(f.Checked(), 2001);
    EXPECT_TRUE(f.host.At(ids::kBeginUpdate).enabled);
    // The wait cursor was shown once and taken back: its depth peaked at 1 and is 0 again.
    EXPECT_EQ(f.host.waitCursorDepth, 0);
    EXPECT_EQ(f.host.waitCursorMax, 1);
}

// A port given on the command line goes first, then the remembered one, and the first slot is the
// fallback. With COM2, COM7 and COM9 installed, a remembered 7 is in slot 1 and so checks button
// 2002.
TEST(OnRefreshSerialPorts, Preselection)
{
    struct Case {
        const char* what;
        uint8_t commandLine;
        int remembered;  // -2: no value stored
        std::vector<std::string> installed;
        int checked;
    };
    const Case cases[] = {
        {"remembered 7", 255, 7, {"COM2", "COM7", "COM9"}, 2002},
        {"remembered 5, not installed", 255, 5, {"COM2", "COM7", "COM9"}, 2001},
        {"nothing remembered", 255, -2, {"COM9", "COM2"}, 2001},
        {"command line over remembered", 9, 4, {"COM4", "COM9"}, 2002},
        {"command line not installed", 5, 4, {"COM4", "COM9"}, 2001},
        {"no ports", 255, 4, {}, 0},
    };
    for (const Case& c : cases) {
        Refreshed f(c.installed, c.commandLine);
        if (c.remembered != -2)
            f.settings.values["Settings\\ComPort"] = c.remembered;
        f.dlg->OnRefreshSerialPorts();
        EXPECT_EQ(f.Checked(), c.checked) << c.what;
        EXPECT_EQ(f.host.At(ids::kBeginUpdate).enabled, c.checked != 0) << c.what;
        // 255 stands for no port on the command line, and only then is the setting read. A command
        // line port that is not installed therefore falls back to the first slot, not to the
        // remembered port.
        EXPECT_EQ(f.settings.reads, c.commandLine == 255 ? 1 : 0) << c.what;
    }
}

TEST(OnRefreshSerialPorts, BeginUpdateNeedsAFirmwareFile)
{
    Refreshed f({"COM4"});
    f.dlg->m_FirmwareFile.clear();
    // Enabled beforehand, so the test shows that the refresh disables the button, even though a
    // port is preselected.
    f.host.At(ids::kBeginUpdate).enabled = true;
    f.dlg->OnRefreshSerialPorts();
    EXPECT_EQ(f.Checked(), 2001);
    EXPECT_FALSE(f.host.At(ids::kBeginUpdate).enabled);
}

// The remembered 9 has to survive the refreshes during which COM9 is gone. Otherwise the last
// refresh could not select it again.
TEST(OnRefreshSerialPorts, UnplugThenRefresh)
{
    Refreshed f({"COM4", "COM9"});
    f.settings.values["Settings\\ComPort"] = 9;
    f.dlg->OnRefreshSerialPorts();
    EXPECT_EQ(f.Checked(), 2002);

    f.ports.data = {"COM4"};  // the Base on COM9 is unplugged
    f.dlg->OnRefreshSerialPorts();
    EXPECT_EQ(f.Checked(), 2001);
    EXPECT_EQ(f.host.Text(2001), "COM4");
    EXPECT_FALSE(f.host.At(2002).visible || f.host.At(2002).enabled);

    f.ports.data = {};
    f.dlg->OnRefreshSerialPorts();
    EXPECT_EQ(f.Checked(), 0);
    EXPECT_FALSE(f.host.At(ids::kBeginUpdate).enabled);

    f.ports.data = {"COM9", "COM4"};  // plugged in again
    f.dlg->OnRefreshSerialPorts();
    EXPECT_EQ(f.Checked(), 2002);
    EXPECT_TRUE(f.host.At(ids::kBeginUpdate).enabled);
}

// A choice made by hand does not outlast a refresh, because the preselection is worked out anew
// from the setting, which still says 4.
TEST(OnRefreshSerialPorts, RefreshSelectsThePreselectedPortAgain)
{
    Refreshed f({"COM4", "COM9"});
    f.settings.values["Settings\\ComPort"] = 4;
    f.dlg->OnRefreshSerialPorts();
    f.host.CheckRadioButton(ids::kFirstPortButton, ids::kLastPortButton, 2002);  // the user picks COM9
    f.dlg->OnRefreshSerialPorts();
    EXPECT_EQ(f.Checked(), 2001);
}

// Whether or not the port list can be opened, the refresh rewrites the firmware version, clears
// three lines and leaves the file and step lines alone.
TEST(OnRefreshSerialPorts, StatusLinesAreReset)
{
    for (bool mapMissing : {false, true}) {
        Refreshed f({"COM1"});
        f.ports.openFails = mapMissing;
        for (int id : {ids::kBootLoaderVersionLine, ids::kFirmwareVersionLine, ids::kPageProgressLine,
                       ids::kStatusLine, ids::kFirmwareFileLine, ids::kStepLine})
            f.host.At(id).text = "before";
        f.dlg->OnRefreshSerialPorts();
        EXPECT_EQ(f.host.Text(ids::kFirmwareVersionLine), "Firmware version  =  V1.07");
        EXPECT_EQ(f.host.Text(ids::kBootLoaderVersionLine), "");
        EXPECT_EQ(f.host.Text(ids::kPageProgressLine), "");
        EXPECT_EQ(f.host.Text(ids::kStatusLine), "");
        EXPECT_EQ(f.host.Text(ids::kFirmwareFileLine), "before");
        EXPECT_EQ(f.host.Text(ids::kStepLine), "before");
        EXPECT_EQ(f.host.boxes.size(), mapMissing ? 1u : 0u);
        if (mapMissing) {
            EXPECT_EQ(f.Checked(), 0);
            EXPECT_FALSE(f.host.At(2001).visible || f.host.At(2001).enabled);
            EXPECT_FALSE(f.host.At(ids::kBeginUpdate).enabled);
        }
    }
}

TEST(EnablePortButtons, EnablesFilledSlotsOnly)
{
    Refreshed f({"COM2", "COM5"});
    f.dlg->OnRefreshSerialPorts();
    // Disabling every button after the refresh leaves the table as the only guide to which ones
    // come back: two filled slots, so 2001 and 2002 but not 2003.
    for (int id = ids::kFirstPortButton; id <= ids::kLastPortButton; ++id)
        f.host.At(id).enabled = false;
    f.host.At(2001).text = "mine";
    f.dlg->EnablePortButtons();
    EXPECT_TRUE(f.host.At(2001).enabled && f.host.At(2002).enabled);
    EXPECT_FALSE(f.host.At(2003).enabled);
    EXPECT_EQ(f.host.Text(2001), "mine") << "nothing else changes";
    EXPECT_EQ(f.Checked(), 2001);
}

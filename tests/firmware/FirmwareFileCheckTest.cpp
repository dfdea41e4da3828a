/*
 * Checks the firmware file before an update: how its last write time is shown, whether its name
 * stays inside the package folder, and what the dialog does with both. The dialog cases set
 * m_FirmwareFile, call CheckFirmwareFile and then look at the text of item 1008, the enabled state
 * of item 1006 and the message boxes. A file that opens gets its name and time shown, even when
 * the time is unknown; one that doesn't open, or whose name leads out of the folder, gives a
 * single warning and disables the button.
 */
#include "firmware/FirmwareFileCheck.h"

#include "tests/firmware/FirmwareTestSupport.h"

using firmware_test::DialogTest;

// Hours from 13 on lose 12, so 13:07:09 becomes " 1:07:09 PM", but midnight stays 0 and is not
// turned into 12. The hour is padded with a blank, minutes and seconds with a zero, month and day
// not at all.
TEST(FirmwareFileTime, TwelveHourClockWithPaddedMinutesAndSeconds)
{
    struct Case {
        LocalTime local;  // year, month, day, hour, minute, second
        const char* expected;
    };
    const Case cases[] = {
        {{2019, 11, 25, 9, 5, 7}, "     (11-25-2019,  9:05:07 AM)"},
        {{2019, 11, 25, 0, 30, 0}, "     (11-25-2019,  0:30:00 AM)"},
        {{2019, 11, 25, 0, 0, 0}, "     (11-25-2019,  0:00:00 AM)"},
        {{2019, 11, 25, 11, 59, 59}, "     (11-25-2019, 11:59:59 AM)"},
        {{2019, 11, 25, 12, 0, 0}, "     (11-25-2019, 12:00:00 PM)"},
        {{2019, 11, 25, 12, 30, 45}, "     (11-25-2019, 12:30:45 PM)"},
        {{2019, 11, 25, 13, 7, 9}, "     (11-25-2019,  1:07:09 PM)"},
        {{2019, 11, 25, 23, 59, 59}, "     (11-25-2019, 11:59:59 PM)"},
        {{2019, 11, 25, 10, 0, 5}, "     (11-25-2019, 10:00:05 AM)"},
        {{2020, 1, 1, 8, 10, 20}, "     (1-1-2020,  8:10:20 AM)"},
        {{2021, 12, 31, 22, 1, 1}, "     (12-31-2021, 10:01:01 PM)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatFirmwareFileTime(true, c.local), c.expected) << c.expected;
}

TEST(FirmwareFileTime, UnknownLocalTimeShowsZerosAndMinusOnes)
{
    // A plausible afternoon time, so that any use of it despite the false flag would show in the
    // text, by its date or by "PM".
    const LocalTime ignored{2019, 11, 25, 15, 5, 7};
    EXPECT_EQ(FormatFirmwareFileTime(false, ignored), "     (0-0-0, -1:-1:-1 AM)");
}

class FirmwareFileCheck : public DialogTest {};

TEST_F(FirmwareFileCheck, NamesTheFileAndItsLastWrite)
{
    program.Write("fw.bin", "\x01\x02");
    // Set after the write, since writing the file would replace the time again.
    ASSERT_TRUE(SetLocalModificationTime(program.PathOf("fw.bin"), LocalTime{2019, 11, 25, 9, 5, 7}));
    dlg.m_FirmwareFile = "fw.bin";
    host.At(1006).enabled = false;  // a check that passes leaves "Begin Update" to the port list
    EXPECT_TRUE(dlg.CheckFirmwareFile());
    EXPECT_EQ(host.Text(1008), "Firmware file  =  fw.bin     (11-25-2019,  9:05:07 AM)");
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_FALSE(host.At(1006).enabled);
}

TEST_F(FirmwareFileCheck, AfternoonFileInASubfolder)
{
    std::filesystem::create_directory(program.PathOf("sub"));
    const std::string name = std::string("sub") + char(std::filesystem::path::preferred_separator) + "Base.hex";
    program.Write(name, "x");
    ASSERT_TRUE(SetLocalModificationTime(program.PathOf(name), LocalTime{2020, 1, 1, 13, 7, 9}));
    dlg.m_FirmwareFile = name;
    EXPECT_TRUE(dlg.CheckFirmwareFile());
    EXPECT_EQ(host.Text(1008), "Firmware file  =  " + name + "     (1-1-2020,  1:07:09 PM)");
}

TEST_F(FirmwareFileCheck, LocalTimeUnavailable)
{
    program.Write("fw.bin", "x");
    // The time is for display only: without it the check still passes and raises no box.
    files.timeUnavailable = true;
    dlg.m_FirmwareFile = "fw.bin";
    EXPECT_TRUE(dlg.CheckFirmwareFile());
    EXPECT_EQ(host.Text(1008), "Firmware file  =  fw.bin     (0-0-0, -1:-1:-1 AM)");
}

TEST_F(FirmwareFileCheck, UnopenableFileWarnsAndDisablesBeginUpdate)
{
    struct Case {
        const char* what;
        std::string name;
        bool create;
        bool hold;
    };
    // The order matters: "missing" comes first because the second case creates fw.bin, which then
    // stays in the folder. With an empty name the path is the directory itself, which can't be
    // opened as a file.
    const Case cases[] = {
        {"missing", "fw.bin", false, false},
        {"being written by another opener", "fw.bin", true, true},
        {"no name: the program directory itself", "", false, false},
    };
    for (const Case& c : cases) {
        host.boxes.clear();
        // Enabled again on each pass, so that finding it disabled is the work of this call and not
        // of the case before.
        host.At(1006).enabled = true;
        host.SetItemText(1008, "Firmware file  =");
        if (c.create)
            program.Write(c.name, "data");
        std::unique_ptr<IFile> holder;
        if (c.hold)
            holder = system.Open(program.PathOf(c.name), FileOpen::ReadWriteExistingExclusive);
        dlg.m_FirmwareFile = c.name;

        EXPECT_FALSE(dlg.CheckFirmwareFile()) << c.what;
        // The name is shown even though the file didn't open, but without a time behind it.
        EXPECT_EQ(host.Text(1008), "Firmware file  =  " + c.name) << c.what;
        EXPECT_FALSE(host.At(1006).enabled) << c.what;
        ASSERT_EQ(host.boxes.size(), 1u) << c.what;
        EXPECT_EQ(host.boxes[0].text, "Unable to open the firmware hex file:     \n     " + c.name + "     ") << c.what;
        EXPECT_EQ(host.boxes[0].caption, "Tarnel KV7.3 Base Update") << c.what;
        EXPECT_EQ(host.boxes[0].type, kMbIconWarning | kMbOk) << c.what;
    }
}

TEST_F(FirmwareFileCheck, AFileAnotherProgramReadsIsCheckedAsUsual)
{
    program.Write("fw.bin", "x");
    auto reader = system.Open(program.PathOf("fw.bin"), FileOpen::ReadShared);
    ASSERT_TRUE(reader);
    dlg.m_FirmwareFile = "fw.bin";
    EXPECT_TRUE(dlg.CheckFirmwareFile());
    // The first 30 characters end with the opening bracket. The time after it is that of the write
    // just made, so it can't be compared with a fixed text.
    EXPECT_EQ(host.Text(1008).substr(0, 30), "Firmware file  =  fw.bin     (");
    EXPECT_TRUE(host.boxes.empty());
}

TEST_F(FirmwareFileCheck, LeavesTheFileClosed)
{
    program.Write("fw.bin", "x");
    dlg.m_FirmwareFile = "fw.bin";
    ASSERT_TRUE(dlg.CheckFirmwareFile());
    EXPECT_TRUE(system.Open(program.PathOf("fw.bin"), FileOpen::ReadWriteExistingExclusive));  // no reader left
}

// What counts is the depth along the way, with both kinds of slash as separators on every
// platform. "a\b\..\..\fw.bin" goes 1, 2, 1, 0 and stays, while "sub\..\..\fw.bin" goes 1, 0, -1
// and is refused.
TEST(FirmwareFileName, StaysInThePackageFolderUnlessItsDotDotPartsClimbOut)
{
    struct Case {
        const char* name;
        bool stays;
    };
    const Case cases[] = {
        {"fw.bin", true},
        {"sub\\Base.hex", true},
        {"sub/Base.hex", true},
        {"./fw.bin", true},
        {"sub/../fw.bin", true},
        {"a\\b\\..\\..\\fw.bin", true},
        {"sub//fw.bin", true},
        {"..fw.bin", true},  // a name that starts with dots is no parent
        {"../other/fw.bin", false},
        {"../../../../etc/passwd", false},
        {"..\\fw.bin", false},
        {"sub\\..\\..\\fw.bin", false},
        {"sub/./../../fw.bin", false},
        {"..", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NameStaysInFolder(c.name), c.stays) << c.name;
}

TEST_F(FirmwareFileCheck, NameLeadingOutOfTheFolderIsRefusedWithoutOpeningIt)
{
    // A real file outside the folder, which the check must not even open.
    program.Write("fw.bin", "x");
    // Dir() ends with a separator, so parent_path() only strips that and filename() gives the
    // folder's own name. The result climbs one level and comes back down to the fw.bin just
    // written, so the refusal can't be due to a missing file.
    const std::string outside = std::string("..") + char(std::filesystem::path::preferred_separator) +
                                std::filesystem::path(program.Dir()).parent_path().filename().string() +
                                char(std::filesystem::path::preferred_separator) + "fw.bin";
    dlg.m_FirmwareFile = outside;
    host.At(1006).enabled = true;

    EXPECT_FALSE(dlg.CheckFirmwareFile());
    EXPECT_FALSE(host.At(1006).enabled);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, OutsideFolderWarning(outside));
    EXPECT_EQ(host.boxes[0].caption, "Tarnel KV7.3 Base Update");
    EXPECT_EQ(host.Text(1008), "Firmware file  =  " + outside);
    // The dialog opens its files through `files`, so an empty list here means that the name was
    // refused before any attempt to open it.
    EXPECT_TRUE(files.opened.empty());
}

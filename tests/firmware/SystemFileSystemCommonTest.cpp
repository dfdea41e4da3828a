// The machine's file system: what holds on every platform.
#include <string>
#include <vector>

#include "tests/firmware/FirmwareTestSupport.h"

TEST(SystemFileSystem, CreateEmptiesAnExistingFileAndReadsBackWhatWasWritten)
{
    ScratchDir dir;
    // Longer than what is written later, so that leftover old bytes would show in the length and
    // in the reads below.
    dir.Write("Hex.tmp", std::string(3000, 'x'));
    SystemFileSystem files;
    {
        auto created = files.Open(dir.PathOf("Hex.tmp"), FileOpen::CreateReadWriteExclusive);
        ASSERT_TRUE(created);
        EXPECT_EQ(created->GetLength(), 0);
        EXPECT_TRUE(created->Write("ab", 2));
        // Reading goes on from where writing stopped, so the position must return to 0 first.
        // Eight bytes are asked for, two come, and the next read gives 0 for the end.
        ASSERT_TRUE(created->Seek(0));
        char back[8] = {};
        EXPECT_EQ(created->Read(back, sizeof(back)), 2);
        EXPECT_EQ(std::string(back, 2), "ab");
        EXPECT_EQ(created->Read(back, sizeof(back)), 0);
    }
    EXPECT_EQ(dir.Read("Hex.tmp"), "ab");
    EXPECT_TRUE(files.Exists(dir.PathOf("Hex.tmp")));
    EXPECT_TRUE(files.Remove(dir.PathOf("Hex.tmp")));
    EXPECT_FALSE(files.Exists(dir.PathOf("Hex.tmp")));
    EXPECT_FALSE(files.Remove(dir.PathOf("Hex.tmp")));
}

TEST(SystemFileSystem, ModificationTimeInLocalTime)
{
    // The second time is two seconds before midnight, where a shift between time zones can change
    // the date as well as the hour.
    for (const LocalTime written : {LocalTime{2019, 11, 25, 9, 5, 7}, LocalTime{2019, 11, 25, 23, 59, 58}}) {
        ScratchDir dir;
        dir.Write("fw.bin", "x");
        ASSERT_TRUE(SetLocalModificationTime(dir.PathOf("fw.bin"), written));
        SystemFileSystem files;
        auto file = files.Open(dir.PathOf("fw.bin"), FileOpen::ReadShared);
        ASSERT_TRUE(file);
        LocalTime read;
        ASSERT_TRUE(file->GetModificationTime(read));
        // Compared as lists so that a failure prints all six fields.
        EXPECT_EQ(std::vector<int>({read.year, read.month, read.day, read.hour, read.minute, read.second}),
                  std::vector<int>({written.year, written.month, written.day, written.hour, written.minute,
                                    written.second}));
    }
}

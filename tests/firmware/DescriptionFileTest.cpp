#include "firmware/DescriptionFile.h"

#include "tests/firmware/FirmwareTestSupport.h"

using firmware_test::DialogTest;

TEST(DescriptionText, ReadsTwoLinesAsTextModeDoes)
{
    struct Case {
        const char* what;
        std::string text;
        const char* version;
        const char* file;
    };
    const Case cases[] = {
        {"LF", "V 2.1.0.68\nBase.hex\n", "V 2.1.0.68", "Base.hex"},
        {"CR LF", "V 2.1.0.68\r\nBase.hex\r\n", "V 2.1.0.68", "Base.hex"},
        {"no LF at the end", "V 2.1\nBase.hex", "V 2.1", "Base.hex"},
        {"blanks stay", "  V 2.1  \n Base.hex\t \r\n", "  V 2.1  ", " Base.hex\t "},
        {"third and fourth line ignored", "V\nBase.hex\nOther.hex\nmore\n", "V", "Base.hex"},
        {"empty second line", "V\n\nOther.hex\n", "V", ""},
        {"empty second line, CR LF", "V\r\n\r\n", "V", ""},
        {"one line", "V 2.1\n", "V 2.1", ""},
        {"one line without LF", "V 2.1", "V 2.1", ""},
        {"empty file", "", "", ""},
        {"empty first line", "\nBase.hex\n", "", "Base.hex"},
        {"lone CR stays", "V\r2\nBa\rse.hex\r", "V\r2", "Ba\rse.hex\r"},
        {"CR CR LF keeps one CR", "V\r\r\nBase.hex\n", "V\r", "Base.hex"},
        {"subfolder taken as is", "V\nsub\\Base.hex\n", "V", "sub\\Base.hex"},
        {"bytes above 127", "V \xe4\xf6\nF\xfc.hex\n", "V \xe4\xf6", "F\xfc.hex"},
    };
    for (const Case& c : cases) {
        const DescriptionLines lines = ParseDescriptionText(c.text);
        EXPECT_EQ(lines.version, c.version) << c.what;
        EXPECT_EQ(lines.file, c.file) << c.what;
    }
}

TEST(DescriptionText, LinesHaveNoLengthLimit)
{
    const std::string longVersion(100000, 'v');
    const std::string longName(70000, 'n');
    const DescriptionLines lines = ParseDescriptionText(longVersion + "\r\n" + longName + "\r\n");
    EXPECT_EQ(lines.version, longVersion);
    EXPECT_EQ(lines.file, longName);
}

class DescriptionFile : public DialogTest {};

TEST_F(DescriptionFile, ReadsVersionAndFileNameBesideTheProgram)
{
    program.Write("Tarnel_KV73_Base.txt", "KV7.3 Base 4.02  \r\nBase.hex\r\nignored\r\n");
    EXPECT_EQ(dlg.ReadDescriptionFile(), program.Dir() + "Base.hex");
    EXPECT_EQ(dlg.m_FirmwareVersion, "KV7.3 Base 4.02  ");
    EXPECT_EQ(dlg.m_FirmwareFile, "Base.hex");
    EXPECT_TRUE(host.boxes.empty());
}

TEST_F(DescriptionFile, LongFileIsReadCompletelyForItsLines)
{
    const std::string version(10000, 'x');
    program.Write("Tarnel_KV73_Base.txt", version + "\n" + std::string(9000, 'f') + "\n" + std::string(50000, 'z'));
    EXPECT_EQ(dlg.ReadDescriptionFile(), program.Dir() + std::string(9000, 'f'));
    EXPECT_EQ(dlg.m_FirmwareVersion, version);
}

TEST_F(DescriptionFile, OneLineGivesTheProgramDirectoryAlone)
{
    program.Write("Tarnel_KV73_Base.txt", "V 1\n");
    EXPECT_EQ(dlg.ReadDescriptionFile(), program.Dir());
    EXPECT_EQ(dlg.m_FirmwareVersion, "V 1");
    EXPECT_EQ(dlg.m_FirmwareFile, "");
    EXPECT_TRUE(host.boxes.empty());
}

TEST_F(DescriptionFile, MissingFileWarnsWithThePathTried)
{
    EXPECT_EQ(dlg.ReadDescriptionFile(), "");
    EXPECT_EQ(dlg.m_FirmwareVersion, "");
    EXPECT_EQ(dlg.m_FirmwareFile, "");
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, "Unable to open the firmware description file:     \n     " + program.Dir() +
                                      "Tarnel_KV73_Base.txt     \n\nFirmware update wil be disabled.");
    EXPECT_EQ(host.boxes[0].caption, "Tarnel KV7.3 Base Update");
    EXPECT_TRUE(host.boxes[0].ownCaption);
    EXPECT_EQ(host.boxes[0].type, kMbIconWarning | kMbOk);
}

TEST_F(DescriptionFile, FileHeldByAnotherOpenerIsNotRead)
{
    program.Write("Tarnel_KV73_Base.txt", "V 1\nBase.hex\n");
    auto holder = system.Open(program.PathOf("Tarnel_KV73_Base.txt"), FileOpen::ReadExclusive);
    ASSERT_TRUE(holder);
    EXPECT_EQ(dlg.ReadDescriptionFile(), "");
    EXPECT_EQ(dlg.m_FirmwareFile, "");
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, DescriptionFileWarning(program.PathOf("Tarnel_KV73_Base.txt")));
}

TEST_F(DescriptionFile, EmptyProgramDirectoryLooksInTheCurrentDirectory)
{
    dlg.m_ProgramDir.clear();
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(program.Dir());
    program.Write("Tarnel_KV73_Base.txt", "V 3\nfw.bin\n");
    const std::string path = dlg.ReadDescriptionFile();
    std::filesystem::current_path(previous);
    EXPECT_EQ(path, "fw.bin");
    EXPECT_EQ(dlg.m_FirmwareVersion, "V 3");
}

/*
 * Tests the start-up path from command line to dialog. The raw command line yields the program
 * folder, while the separately split arguments pass through ParseCommandLine and
 * CUpdateCommandLineInfo into the app's m_CommandLinePort, where 255 means that no port was
 * accepted. The parsing is first checked alone with tables of cases; then InitInstance runs
 * against a recording platform, which keeps the order of calls and what the dialog was handed.
 */
#include <gtest/gtest.h>

#include <climits>

#include "app/CVELT_UpdateApp.h"

namespace {

// Start-up that records each platform call in order.
class RecordingPlatform : public IAppPlatform {
public:
    // Set by the test along with the arguments: nothing here derives one from the other, so the
    // two must describe the same launch.
    std::string commandLine;
    std::vector<std::string> arguments;
    std::vector<std::string> calls;
    std::string dialogProgramDir;
    std::string dialogTempDir;
    // No case expects -1, so finding it here shows that the dialog never ran.
    int dialogPort = -1;

    void InitCommonControls() override { calls.push_back("InitCommonControls"); }
    void InitRichEdit() override { calls.push_back("InitRichEdit"); }
    void SetRegistryKey(const std::string& company) override { calls.push_back("SetRegistryKey " + company); }
    std::string GetProgramDir() override
    {
        calls.push_back("GetProgramDir");
        return ProgramDirFromCommandLine(commandLine);
    }
    std::string GetTempDir() override
    {
        calls.push_back("GetTempDir");
        return "C:\\Temp\\";
    }
    std::vector<std::string> GetArguments() override
    {
        calls.push_back("GetArguments");
        return arguments;
    }
    void RunUpdateDialog(CVELT_UpdateApp& app, const std::string& programDir, const std::string& tempDir) override
    {
        calls.push_back("RunUpdateDialog");
        dialogProgramDir = programDir;
        dialogTempDir = tempDir;
        // Copied during the call, so it shows the port the dialog would see and not one set
        // afterwards.
        dialogPort = app.m_CommandLinePort;
    }
};

// Each call builds a fresh app, which starts at 255, so no port carries over between cases.
uint8_t PortFrom(const std::vector<std::string>& arguments)
{
    RecordingPlatform platform;
    CVELT_UpdateApp app(platform);
    CUpdateCommandLineInfo info(app);
    ParseCommandLine(arguments, info);
    return app.m_CommandLinePort;
}

}  // namespace

TEST(ProgramDir, FirstTokenOfTheRawCommandLine)
{
    struct Case {
        const char* commandLine;
        const char* programDir;
    };
    const Case cases[] = {
        {R"("C:\Tools\Upd\upd.exe" /C3)", R"(C:\Tools\Upd\)"},
        {R"(C:\Tools\Upd\upd.exe)", R"(C:\Tools\Upd\)"},
        {R"(C:\Program Files\Upd\upd.exe)", R"(C:\)"},
        {R"("C:\Program Files\Upd\upd.exe" /C3)", R"(C:\Program Files\Upd\)"},
        {R"("C:\Tools\Upd\upd.exe /C3)", ""},  // quote never closed
        {"upd.exe /C4", ""},
        {R"("   C:\Tools\upd.exe")", R"(C:\Tools\)"},
        {"\"\t\r\n\v\fC:\\Tools\\upd.exe\" /C2", R"(C:\Tools\)"},
        {"C:\\A\tB\\upd.exe /C1", "C:\\A\tB\\"},  // a tab does not end the token
        {"C:/Tools/upd.exe", ""},                  // forward slashes are no separators
        {R"(c:\TOOLS\Upd.EXE)", R"(c:\TOOLS\)"},
        {R"(\\server\share\upd.exe /C9)", R"(\\server\share\)"},
        {R"(C:\Tools\)", R"(C:\Tools\)"},
        {"", ""},
        {"\"", ""},
        {"\"\"", ""},
        {" upd.exe", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProgramDirFromCommandLine(c.commandLine), c.programDir) << c.commandLine;
}

// White space is skipped, then at most one sign and the digits up to the first other character are
// read; no digits give 0. Values out of range stop at INT_MAX or INT_MIN.
TEST(ParseCInt, ReadsAsTheCLibrary)
{
    struct Case {
        const char* text;
        int value;
    };
    const Case cases[] = {
        {"", 0},
        {"7", 7},
        {"007", 7},
        {"12abc", 12},
        {"abc", 0},
        {" \t\n\v\f\r42", 42},
        {"-5", -5},
        {"+9", 9},
        {"--5", 0},
        {"+-5", 0},
        {"- 5", 0},
        {"5 6", 5},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"4294967297", INT_MAX},  // must not wrap round to 1
        {"-2147483648", INT_MIN},
        {"-99999999999999999999", INT_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseCInt(c.text), c.value) << '"' << c.text << '"';
}

// Ports from 1 to 100 are accepted. Anything else leaves the port as it was: /C5 then /C200 stays
// at 5, while /C5 then /C7 ends at 7. Read as INT_MAX, 4294967297 is refused, whereas wrapped
// round to 1 it would pass as a port.
TEST(CommandLinePort, OnlyFlaggedUpperCaseCInRange)
{
    struct Case {
        std::vector<std::string> arguments;
        int port;
    };
    const Case cases[] = {
        {{}, 255},
        {{"/C7"}, 7},
        {{"-C7"}, 7},
        {{"/C007"}, 7},
        {{"/C12abc"}, 12},
        {{"/C1"}, 1},
        {{"/C100"}, 100},
        {{"/C 5"}, 5},  // one argument, quoted on the command line
        {{"/C+9"}, 9},
        {{"/C0"}, 255},
        {{"/C101"}, 255},
        {{"/C-5"}, 255},
        {{"/C"}, 255},
        {{"/Cx"}, 255},
        {{"/c7"}, 255},
        {{"C7"}, 255},
        {{"//C7"}, 255},
        {{"/C4294967297"}, 255},
        {{"/p", "file.txt", "/dde"}, 255},
        {{"/C5", "/C200"}, 5},
        {{"/C5", "/C7"}, 7},
        {{"/C5", "C7", "/c8"}, 5},
        {{"/C3", "/Register"}, 3},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.arguments)
            shown += a + " ";
        EXPECT_EQ(PortFrom(c.arguments), c.port) << shown;
    }
}

// One app serves all three calls, so each expectation builds on the one before: the unflagged C5
// must leave 255 in place before the flagged one sets 5.
TEST(CommandLinePort, ParseParamSeesTheFlagNotThePrefix)
{
    RecordingPlatform platform;
    CVELT_UpdateApp app(platform);
    CUpdateCommandLineInfo info(app);
    info.ParseParam("C5", false, true);
    EXPECT_EQ(app.m_CommandLinePort, 255);
    info.ParseParam("C5", true, true);
    EXPECT_EQ(app.m_CommandLinePort, 5);
    info.ParseParam("C6", true, false);  // the last-argument flag plays no part
    EXPECT_EQ(app.m_CommandLinePort, 6);
}

TEST(InitInstance, StartsUpInOrderAndReturnsFalse)
{
    RecordingPlatform platform;
    platform.commandLine = R"("C:\Tools\Upd\upd.exe" /C3)";
    platform.arguments = {"/C3"};
    CVELT_UpdateApp app(platform);
    EXPECT_EQ(app.m_CommandLinePort, 255);

    EXPECT_EQ(app.InitInstance(), 0);
    EXPECT_EQ(platform.calls,
              std::vector<std::string>({"InitCommonControls", "InitRichEdit", "SetRegistryKey Halvex Systems",
                                        "GetProgramDir", "GetTempDir", "GetArguments", "RunUpdateDialog"}));
    EXPECT_EQ(platform.dialogProgramDir, R"(C:\Tools\Upd\)");
    EXPECT_EQ(platform.dialogTempDir, "C:\\Temp\\");
    EXPECT_EQ(platform.dialogPort, 3);  // parsed before the dialog runs
}

// With the unquoted path that holds a space, the rest of the path arrives as an argument. It
// carries no flag, so the port stays 255, while the folder is cut to C:\.
TEST(InitInstance, CommandLineExamples)
{
    struct Case {
        const char* commandLine;
        std::vector<std::string> arguments;
        const char* programDir;
        int port;
    };
    const Case cases[] = {
        {R"("C:\Tools\Upd\upd.exe" /C3)", {"/C3"}, R"(C:\Tools\Upd\)", 3},
        {R"(C:\Tools\Upd\upd.exe)", {}, R"(C:\Tools\Upd\)", 255},
        {R"(C:\Program Files\Upd\upd.exe)", {"Files\\Upd\\upd.exe"}, R"(C:\)", 255},
        {"upd.exe /C4", {"/C4"}, "", 4},
        {R"("C:\Tools\upd.exe" "/C 5")", {"/C 5"}, R"(C:\Tools\)", 5},
    };
    for (const Case& c : cases) {
        RecordingPlatform platform;
        platform.commandLine = c.commandLine;
        platform.arguments = c.arguments;
        CVELT_UpdateApp app(platform);
        EXPECT_EQ(app.InitInstance(), 0) << c.commandLine;
        EXPECT_EQ(platform.dialogProgramDir, c.programDir) << c.commandLine;
        EXPECT_EQ(platform.dialogPort, c.port) << c.commandLine;
    }
}

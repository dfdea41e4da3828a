/*
 * Compares what Win32AppPlatform reports about the running process with what Win32 and the C
 * runtime say of the same process. The results therefore depend on how the test program is started
 * and what it is called. TestPlatform gives the dialog an empty body, so a start-up through
 * InitInstance shows no update dialog.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>

#include "app/win32/Win32AppPlatform.h"

namespace {

class TestPlatform : public Win32AppPlatform {
public:
    void RunUpdateDialog(CVELT_UpdateApp&, const std::string&, const std::string&) override {}
};

}  // namespace

TEST(Win32AppPlatform, TempDirIsTheLongFormWithABackslash)
{
    TestPlatform platform;
    const std::string dir = platform.GetTempDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '\\');
    const DWORD attributes = GetFileAttributesA(dir.c_str());
    // Must come before the directory check: INVALID_FILE_ATTRIBUTES has all bits set and would
    // pass it.
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    char longForm[MAX_PATH];
    // A long path comes back unchanged, while a short part such as PROGRA~1 would be expanded and
    // differ.
    ASSERT_GT(GetLongPathNameA(dir.c_str(), longForm, MAX_PATH), 0u);
    EXPECT_EQ(dir, longForm);
}

TEST(Win32AppPlatform, ProgramDirFromTheRawCommandLine)
{
    TestPlatform platform;
    EXPECT_EQ(platform.GetProgramDir(), ProgramDirFromCommandLine(GetCommandLineA()));
    char module[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, module, MAX_PATH);
    ASSERT_GT(length, 0u);
    std::string moduleDir(module, length);
    // Keeps the last backslash: C:\build\t.exe becomes C:\build\.
    moduleDir.erase(moduleDir.rfind('\\') + 1);
    // Started by its full path without blanks, the program finds its own folder.
    EXPECT_EQ(_stricmp(platform.GetProgramDir().c_str(), moduleDir.c_str()), 0)
        << GetCommandLineA() << " / " << moduleDir;
}

TEST(Win32AppPlatform, ArgumentsAfterTheProgramName)
{
    TestPlatform platform;
    const std::vector<std::string> arguments = platform.GetArguments();
    // __argc counts the program name too, hence the shift by one below.
    ASSERT_EQ(arguments.size(), size_t(__argc - 1));
    for (size_t i = 0; i < arguments.size(); ++i)
        EXPECT_EQ(arguments[i], __argv[i + 1]);
}

TEST(Win32AppPlatform, StartUpNamesTheRegistryKey)
{
    TestPlatform platform;
    CVELT_UpdateApp app(platform);
    EXPECT_EQ(app.InitInstance(), 0);  // also loads the common controls and RICHED20.DLL
    EXPECT_EQ(platform.Settings().Company(), "Halvex Systems");
    EXPECT_EQ(platform.Settings().ApplicationName(), "app_win32_tests");
    // GetModuleHandleA finds only modules already loaded, so the check cannot load the library
    // itself.
    EXPECT_NE(GetModuleHandleA("RICHED20.DLL"), nullptr);
}

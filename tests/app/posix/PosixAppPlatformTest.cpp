#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/posix/PosixAppPlatform.h"

namespace {

class TestPlatform : public PosixAppPlatform {
public:
    using PosixAppPlatform::PosixAppPlatform;
    void RunUpdateDialog(CVELT_UpdateApp&, const std::string&, const std::string&) override {}
};

// Sets or clears TMPDIR for one test and puts the old value back.
class TmpDirVariable {
public:
    TmpDirVariable()
    {
        const char* old = std::getenv("TMPDIR");
        m_Had = old != nullptr;
        if (m_Had)
            m_Old = old;
    }
    ~TmpDirVariable()
    {
        if (m_Had)
            setenv("TMPDIR", m_Old.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    void Set(const char* value)
    {
        if (value)
            setenv("TMPDIR", value, 1);
        else
            unsetenv("TMPDIR");
    }

private:
    bool m_Had = false;
    std::string m_Old;
};

}  // namespace

TEST(PosixAppPlatform, ProgramDirIsTheExecutablesDirectory)
{
    char bareName[] = "kv73update";  // as found on PATH: no directory in argv[0]
    char* argv[] = {bareName, nullptr};
    TestPlatform platform(1, argv);
    const std::string expected = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
    EXPECT_EQ(platform.GetProgramDir(), expected);
    EXPECT_EQ(platform.ApplicationName(), "app_posix_tests");
}

TEST(PosixAppPlatform, TempDirFromTheEnvironment)
{
    struct Case {
        const char* tmpdir;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, "/tmp/"},
        {"", "/tmp/"},
        {"/var/tmp", "/var/tmp/"},
        {"/var/tmp/", "/var/tmp/"},
        {"/nonexistent/kv73-tmp", "/tmp/"},  // not there: every build would fail in it
        {"var/tmp", "/tmp/"},                // relative to wherever the program was started
        {"/proc/self/exe", "/tmp/"},         // no directory
    };
    TmpDirVariable variable;
    TestPlatform platform(0, nullptr);
    for (const Case& c : cases) {
        variable.Set(c.tmpdir);
        EXPECT_EQ(platform.GetTempDir(), c.expected) << (c.tmpdir ? c.tmpdir : "(unset)");
    }
}

TEST(PosixAppPlatform, ArgumentsAfterTheProgramName)
{
    char a0[] = "/opt/kv73/kv73update", a1[] = "/C3", a2[] = "file name";
    char* argv[] = {a0, a1, a2, nullptr};
    TestPlatform platform(3, argv);
    EXPECT_EQ(platform.GetArguments(), std::vector<std::string>({"/C3", "file name"}));
    EXPECT_TRUE(TestPlatform(0, nullptr).GetArguments().empty());
}

TEST(PosixAppPlatform, StartUpKeepsTheCompanyAndTheCommandLinePort)
{
    char a0[] = "kv73update", a1[] = "-C12";
    char* argv[] = {a0, a1, nullptr};
    TestPlatform platform(2, argv);
    CVELT_UpdateApp app(platform);
    EXPECT_EQ(app.InitInstance(), 0);
    EXPECT_EQ(platform.Company(), "Halvex Systems");
    EXPECT_EQ(app.m_CommandLinePort, 12);
}

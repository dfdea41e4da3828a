#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/posix/PosixAppPlatform.h"
#include "tests/doubles/ScratchDir.h"

namespace {

class TestPlatform : public PosixAppPlatform {
public:
    using PosixAppPlatform::PosixAppPlatform;
    void RunUpdateDialog(CVELT_UpdateApp&, const std::string&, const std::string&) override {}
};

// Sets or clears one environment variable for one test and puts the old value back.
class EnvVariable {
public:
    explicit EnvVariable(const char* name) : m_Name(name)
    {
        const char* old = std::getenv(name);
        m_Had = old != nullptr;
        if (m_Had)
            m_Old = old;
    }
    ~EnvVariable() { Set(m_Had ? m_Old.c_str() : nullptr); }
    EnvVariable(const EnvVariable&) = delete;
    EnvVariable& operator=(const EnvVariable&) = delete;
    void Set(const char* value)
    {
        if (value)
            setenv(m_Name, value, 1);
        else
            unsetenv(m_Name);
    }

private:
    const char* m_Name;
    bool m_Had = false;
    std::string m_Old;
};

// The variables that choose the temporary directory, with no private folder to be had
// unless a test gives one: the cache folder cannot be made below /proc.
struct TempDirVariables {
    TempDirVariables()
    {
        tmpdir.Set(nullptr);
        runtime.Set(nullptr);
        cache.Set("/proc/kv73-none");
    }
    EnvVariable tmpdir{"TMPDIR"};
    EnvVariable runtime{"XDG_RUNTIME_DIR"};
    EnvVariable cache{"XDG_CACHE_HOME"};
    EnvVariable home{"HOME"};
};

}  // namespace

// Started by a path, the package is looked for beside the program's real file;
// started by a bare name (found on PATH, as once installed), in the current folder.
TEST(PosixAppPlatform, ProgramDirIsTheExecutablesDirectoryOrTheCurrentOne)
{
    const std::string real = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
    struct Case {
        std::string argv0;
        std::string expected;
    };
    for (const Case& c : {Case{"kv73update", ""}, Case{"./kv73update", real}, Case{"/usr/bin/kv73update", real}}) {
        SCOPED_TRACE(c.argv0);
        std::string argv0 = c.argv0;
        char* argv[] = {argv0.data(), nullptr};
        TestPlatform platform(1, argv);
        EXPECT_EQ(platform.GetProgramDir(), c.expected);
        EXPECT_EQ(platform.ApplicationName(), "app_posix_tests");
    }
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
    TempDirVariables variables;
    TestPlatform platform(0, nullptr);
    for (const Case& c : cases) {
        variables.tmpdir.Set(c.tmpdir);
        EXPECT_EQ(platform.GetTempDir(), c.expected) << (c.tmpdir ? c.tmpdir : "(unset)");
    }
}

// Without TMPDIR the page image goes to a folder no other user can write into:
// the runtime folder, else a cache folder of the program's own; /tmp only when neither can be had.
TEST(PosixAppPlatform, TempDirIsAPrivateFolderUnlessTmpdirIsSet)
{
    const ScratchDir scratch;
    const std::filesystem::path root = scratch.Root();
    const std::string r = scratch.Root();
    for (const char* sub : {"run", "open", "home", "cache", "taken/kv73update", "foreign/kv73update"})
        std::filesystem::create_directories(root / sub);
    chmod((r + "/run").c_str(), 0700);
    chmod((r + "/open").c_str(), 0777);
    std::filesystem::create_directory_symlink(root / "run", root / "runlink");
    std::filesystem::create_directories(root / "linked");
    std::filesystem::create_directory_symlink(root / "run", root / "linked/kv73update");
    chmod((r + "/taken/kv73update").c_str(), 0777);
    const bool root_user = geteuid() == 0;
    if (root_user) {
        EXPECT_EQ(chown((r + "/foreign/kv73update").c_str(), 65534, 65534), 0);
    }

    struct Case {
        const char* what;
        std::string runtime;  // empty: unset
        std::string cache;
        std::string home;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"the runtime folder", r + "/run", "", "", r + "/run/"},
        {"runtime folder others can write into", r + "/open", r + "/cache", "", r + "/cache/kv73update/"},
        {"runtime folder behind a link", r + "/runlink", r + "/cache", "", r + "/cache/kv73update/"},
        {"relative runtime folder", "run", r + "/cache", "", r + "/cache/kv73update/"},
        {"the user's cache folder", "", "", r + "/home", r + "/home/.cache/kv73update/"},
        {"cache folder is a link", "", r + "/linked", "", "/tmp/"},
        {"cache folder others can write into", "", r + "/taken", "", "/tmp/"},
    };
    TempDirVariables variables;
    TestPlatform platform(0, nullptr);
    for (const Case& c : cases) {
        variables.runtime.Set(c.runtime.empty() ? nullptr : c.runtime.c_str());
        variables.cache.Set(c.cache.empty() ? "/proc/kv73-none" : c.cache.c_str());
        if (!c.home.empty()) {
            variables.cache.Set(nullptr);
            variables.home.Set(c.home.c_str());
        }
        EXPECT_EQ(platform.GetTempDir(), c.expected) << c.what;
    }
    // A folder made for the page image is the user's alone.
    struct stat status {};
    ASSERT_EQ(lstat((r + "/home/.cache/kv73update").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    if (root_user) {
        variables.runtime.Set(nullptr);
        variables.cache.Set((r + "/foreign").c_str());
        EXPECT_EQ(platform.GetTempDir(), "/tmp/") << "another user's folder";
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

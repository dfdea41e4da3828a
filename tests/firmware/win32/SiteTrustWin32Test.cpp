// What the site's trust is on Windows alone: the machine's policy value, the
// folder beside the program, and names that are not files.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "common/win32/ExecutableName.h"
#include "firmware/SiteTrust.h"
#include "tests/doubles/ScratchDir.h"
#include "tests/firmware/SiteTrustSupport.h"

namespace {

const wchar_t kMakerKey[] = L"Software\\Policies\\Tarnel";
const wchar_t kPolicyKey[] = L"Software\\Policies\\Tarnel\\KV73 Update";

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Whether any of `problems` holds both `path` and `reason`.
bool Names(const std::vector<std::string>& problems, const std::string& path, const std::string& reason)
{
    for (const std::string& problem : problems)
        if (problem.find(path) != std::string::npos && problem.find(reason) != std::string::npos)
            return true;
    return false;
}

// KV73_SITE_DIR for one test, put back as it was afterwards.
class SiteFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Old = Environment("KV73_SITE_DIR");
        SetTestEnvironment("KV73_SITE_DIR", site.Root());
    }
    void TearDown() override { SetTestEnvironment("KV73_SITE_DIR", m_Old); }

    ScratchDir site;
    std::string m_Old;
};

// The machine's policy key, written by the test and removed afterwards. A machine
// that has the key already is an administrator's, and left alone.
class PolicyValue : public SiteFolder {
protected:
    void SetUp() override
    {
        SiteFolder::SetUp();
        if (Exists(kPolicyKey))
            GTEST_SKIP() << "this machine has the policy key already; it is not the test's to change";
        m_MadeMaker = !Exists(kMakerKey);
        m_Made = true;
    }
    void TearDown() override
    {
        if (m_Made)
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, kPolicyKey);
        if (m_MadeMaker)
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, kMakerKey);
        SiteFolder::TearDown();
    }

    static bool Exists(const wchar_t* path)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }

    // Sets the value RequireSignature; false when the test may not write the key.
    bool Set(DWORD type, const void* data, DWORD size)
    {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
            return false;
        const bool set = RegSetValueExW(key, L"RequireSignature", 0, type, static_cast<const BYTE*>(data), size) ==
                         ERROR_SUCCESS;
        RegCloseKey(key);
        return set;
    }

    bool m_Made = false;
    bool m_MadeMaker = false;  // the maker's key above it, too
};

}  // namespace

TEST_F(PolicyValue, RequireSignatureAsTheMachineSetsIt)
{
    const DWORD one = 1, zero = 0, two = 2;
    const wchar_t text[] = L"1";
    struct Case {
        const char* what;
        DWORD type;
        const void* data;
        DWORD size;
        bool requireSignature;
        const char* problem;  // nullptr: none
    };
    const Case cases[] = {
        {"1 asks for signatures", REG_DWORD, &one, sizeof one, true, nullptr},
        {"0 asks for nothing", REG_DWORD, &zero, sizeof zero, false, nullptr},
        {"any other number is named, and asks for nothing", REG_DWORD, &two, sizeof two, false, "neither 0 nor 1"},
        {"text is not the value", REG_SZ, text, sizeof text, false, "not a DWORD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Set(c.type, c.data, c.size));
        const SiteTrust trust = ReadSiteTrust();
        EXPECT_EQ(trust.policy.requireSignature, c.requireSignature);
        if (c.problem != nullptr) {
            EXPECT_TRUE(Names(trust.problems, "RequireSignature", c.problem));
            EXPECT_EQ(trust.problems.size(), 1u);
        } else {
            EXPECT_TRUE(trust.problems.empty());
        }
    }

    // The value adds to the folder's policy; neither hides the other's problems.
    ASSERT_TRUE(Set(REG_DWORD, &one, sizeof one));
    site.Write("policy.conf", "allow-unsigned\n");
    const SiteTrust both = ReadSiteTrust();
    EXPECT_TRUE(both.policy.requireSignature);
    EXPECT_EQ(both.policy.problems.size(), 1u);

    // No value and no key: nothing asked, nothing wrong.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kPolicyKey);
    site.Remove("policy.conf");
    const SiteTrust none = ReadSiteTrust();
    EXPECT_FALSE(none.policy.requireSignature);
    EXPECT_TRUE(none.problems.empty());
}

// A file somebody holds open for themselves is named with the system's words,
// and the rest of the folder is read all the same.
TEST_F(SiteFolder, FileHeldByAnotherIsNamed)
{
    site.Write("trusted/held.pem", "held");
    site.Write("trusted/other.pem", "other");
    const HANDLE held = CreateFileA(site.PathOf("trusted\\held.pem").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const SiteTrust trust = ReadSiteTrust();
    CloseHandle(held);
    EXPECT_EQ(trust.rootCertificates, std::vector<std::string>{"other"});
    ASSERT_EQ(trust.problems.size(), 1u);
    EXPECT_TRUE(Names(trust.problems, "held.pem", ": ")) << trust.problems[0];
    EXPECT_GT(trust.problems[0].size(), site.PathOf("trusted\\held.pem: ").size()) << "no words from the system";
}

// A folder named with a separator at its end is the same folder, shown without it.
TEST_F(SiteFolder, NamedWithASeparatorAtItsEnd)
{
    site.Write("policy.conf", "require-signature\n");
    for (const char* separator : {"\\", "/"}) {
        SCOPED_TRACE(separator);
        SetTestEnvironment("KV73_SITE_DIR", site.Root() + separator);
        const SiteTrust trust = ReadSiteTrust();
        EXPECT_EQ(trust.folder, site.Root());
        EXPECT_TRUE(trust.policy.requireSignature);
        EXPECT_TRUE(trust.problems.empty());
    }
}

// Without KV73_SITE_DIR (or with it empty) the folder is "site" beside the
// program: a copy of this program in a folder of its own reads its own site.
TEST(SiteBesideProgram, CopyOfTheProgramReadsItsOwnSite)
{
    ScratchDir app;
    app.Write("site/policy.conf", "require-signature\n");
    app.Write("site/trusted/root.pem", "root bytes");
    const std::string copy = app.PathOf("copy.exe");
    ASSERT_TRUE(CopyFileA((ExecutableDir() + ExecutableBaseName() + ".exe").c_str(), copy.c_str(), FALSE));

    const std::string oldSite = Environment("KV73_SITE_DIR");
    struct Case {
        const char* what;
        bool set;  // KV73_SITE_DIR present, with an empty value
    };
    for (const Case c : {Case{"KV73_SITE_DIR unset", false}, Case{"KV73_SITE_DIR empty", true}}) {
        SCOPED_TRACE(c.what);
        SetTestEnvironment("KV73_SITE_DIR", "");
        if (c.set)
            SetEnvironmentVariableA("KV73_SITE_DIR", "");
        SetEnvironmentVariableA("KV73_SITE_CHILD_EXPECT", app.PathOf("site").c_str());
        std::string command = "\"" + copy + "\" --gtest_filter=SiteBesideProgram.Child";
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        const BOOL started =
            CreateProcessA(copy.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
        SetEnvironmentVariableA("KV73_SITE_CHILD_EXPECT", nullptr);
        SetTestEnvironment("KV73_SITE_DIR", oldSite);
        ASSERT_TRUE(started);
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 1;
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        EXPECT_EQ(code, 0u) << "the copy's own test failed; its output is above";
    }
}

// The copy's half of the test above: run only by it.
TEST(SiteBesideProgram, Child)
{
    const std::string expected = Environment("KV73_SITE_CHILD_EXPECT");
    if (expected.empty())
        GTEST_SKIP() << "run by SiteBesideProgram.CopyOfTheProgramReadsItsOwnSite";
    const SiteTrust trust = ReadSiteTrust();
    EXPECT_EQ(trust.folder, expected);
    EXPECT_TRUE(trust.policy.requireSignature);
    EXPECT_EQ(trust.rootCertificates, std::vector<std::string>{"root bytes"});
    EXPECT_TRUE(trust.problems.empty());
}

// A site folder the host made with what Windows cannot make in a folder: a FIFO
// for the policy and one for a certificate, and a file named NUL.pem, which
// Windows opens as its NUL device (as it would COM1.pem as a serial port). None
// is read, and nothing waits on them.
TEST_F(SiteFolder, PipesAndDevicesAreNotRead)
{
    const std::string odd = Environment("KV73_TEST_ODD_SITE");
    if (odd.empty())
        GTEST_SKIP() << "KV73_TEST_ODD_SITE names no folder (ctest makes one on a Linux host running Wine)";
    SetTestEnvironment("KV73_SITE_DIR", odd);

    auto reading = std::async(std::launch::async, [] { return ReadSiteTrust(); });
    if (reading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "ReadSiteTrust is still waiting on a pipe or a device";
        std::_Exit(1);  // the thread cannot be ended otherwise
    }
    const SiteTrust trust = reading.get();
    EXPECT_FALSE(trust.policy.requireSignature);
    EXPECT_EQ(trust.rootCertificates, std::vector<std::string>{"plain"});
    EXPECT_TRUE(Names(trust.problems, "policy.conf", "not a regular file"));
    EXPECT_TRUE(Names(trust.problems, "fifo.pem", "not a regular file"));
    EXPECT_TRUE(Names(trust.problems, "NUL.pem", "device"));  // not even opened
    EXPECT_EQ(trust.problems.size(), 3u);
}

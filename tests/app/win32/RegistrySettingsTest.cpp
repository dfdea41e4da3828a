/*
 * Checks RegistrySettings against the real registry of the current user, not a double. Tests on
 * the fixture go through settings for the class's view, and through KeyExists, SetRaw or direct
 * Win32 calls for what lies in the same key. They run one after another under one key name, so
 * each relies on the previous fixture's destructor for an empty start. The two plain tests at the
 * end do without that key.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>

#include "app/win32/RegistrySettings.h"

namespace {

constexpr const char* kCompanyKey = "Software\\Halvex Systems";

// A profile under a name of its own, removed again afterwards.
class RegistrySettingsTest : public ::testing::Test {
protected:
    // The process id keeps test runs going on at the same time out of each other's keys.
    RegistrySettingsTest() : settings("Halvex Systems", "KV73RegistryTest" + std::to_string(GetCurrentProcessId()))
    {
    }
    // Takes the application key with everything below it; the company key above stays.
    ~RegistrySettingsTest() override { RegDeleteTreeA(HKEY_CURRENT_USER, AppKey().c_str()); }

    std::string AppKey() const { return std::string(kCompanyKey) + "\\" + settings.ApplicationName(); }
    std::string SectionKey() const { return AppKey() + "\\Settings"; }

    bool KeyExists(const std::string& path) const
    {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }
    // Stores ComPort past WriteInt, so a test can choose a type and size of its own. A failed
    // ASSERT_EQ leaves this helper only, and the calling test goes on.
    void SetRaw(DWORD type, const void* data, DWORD size) const
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, SectionKey().c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, "ComPort", 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
        RegCloseKey(key);
    }

    RegistrySettings settings;
};

}  // namespace

TEST_F(RegistrySettingsTest, FirstRunReadsTheDefaultAndCreatesTheKeyPath)
{
    // A key left over from before would make the creation check below pass for nothing.
    ASSERT_FALSE(KeyExists(AppKey()));
    EXPECT_EQ(settings.SectionPath("Settings"), SectionKey());
    EXPECT_EQ(settings.ReadInt("Settings", "ComPort", -1), -1);
    EXPECT_TRUE(KeyExists(SectionKey()));
}

TEST_F(RegistrySettingsTest, WritesADwordAndReadsItBack)
{
    EXPECT_TRUE(settings.WriteInt("Settings", "ComPort", 7));
    EXPECT_EQ(settings.ReadInt("Settings", "ComPort", -1), 7);

    // Read without ReadInt: a wrong type used for both writing and reading would still give 7
    // back.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, SectionKey().c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD type = 0;
    uint32_t data = 0;
    DWORD size = sizeof(data);
    EXPECT_EQ(RegQueryValueExA(key, "ComPort", nullptr, &type, reinterpret_cast<BYTE*>(&data), &size), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, DWORD(REG_DWORD));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(data, 7u);

    EXPECT_TRUE(settings.WriteInt("Settings", "ComPort", 100));
    EXPECT_EQ(settings.ReadInt("Settings", "ComPort", -1), 100);
}

TEST_F(RegistrySettingsTest, ValuesThatAreNoFourByteDwordGiveTheDefault)
{
    // Two bytes with the closing NUL, so both type and size differ from a DWORD.
    const char text[] = "7";
    SetRaw(REG_SZ, text, sizeof(text));
    EXPECT_EQ(settings.ReadInt("Settings", "ComPort", -1), -1);

    // The very bytes of a DWORD 7; only the type tells them apart.
    const uint32_t four = 7;
    SetRaw(REG_BINARY, &four, sizeof(four));
    EXPECT_EQ(settings.ReadInt("Settings", "ComPort", -1), -1);

    // Little-endian, its first four bytes alone would read as 7.
    const uint64_t eight = 7;
    SetRaw(REG_QWORD, &eight, sizeof(eight));
    EXPECT_EQ(settings.ReadInt("Settings", "ComPort", -1), -1);

    // The registry stores a REG_DWORD of two bytes as given, so here the size alone is wrong.
    const uint16_t two = 7;
    SetRaw(REG_DWORD, &two, sizeof(two));
    EXPECT_EQ(settings.ReadInt("Settings", "ComPort", -1), -1);
}

TEST(RegistrySettings, ApplicationNameIsTheExecutablesName)
{
    // The expected name is the test executable's without its extension; renaming that program
    // breaks this test.
    RegistrySettings settings;
    EXPECT_EQ(settings.ApplicationName(), "app_win32_tests");
    EXPECT_EQ(settings.Company(), "");
}

TEST(RegistrySettings, NothingIsStoredBeforeTheCompanyIsNamed)
{
    RegistrySettings settings("", "KV73RegistryTestUnnamed");
    EXPECT_EQ(settings.ReadInt("Settings", "ComPort", -1), -1);
    EXPECT_FALSE(settings.WriteInt("Settings", "ComPort", 3));
}

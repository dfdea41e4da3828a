/*
 * Keeps integers as REG_DWORD values below the current user's Software key. Reads and writes share
 * one pattern: refuse while either name is empty, open the section's key, make one registry call
 * and close the key before judging the result. A failed read gives the caller's default, a failed
 * write gives false.
 */
#include "app/win32/RegistrySettings.h"

#include <windows.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "common/win32/ExecutableName.h"

namespace {

// Opens the section's key for reading and writing, creating the path on the way.
HKEY OpenSectionKey(const std::string& path)
{
    HKEY key = nullptr;
    const LONG status = RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                        KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
    return status == ERROR_SUCCESS ? key : nullptr;
}

}  // namespace

// The company stays empty here, so reads give the default and writes fail until SetCompany is
// called.
RegistrySettings::RegistrySettings() : m_ApplicationName(ExecutableBaseName()) {}

RegistrySettings::RegistrySettings(std::string company, std::string applicationName)
    : m_Company(std::move(company)), m_ApplicationName(std::move(applicationName))
{
}

std::string RegistrySettings::SectionPath(const std::string& section) const
{
    return "Software\\" + m_Company + "\\" + m_ApplicationName + "\\" + section;
}

int RegistrySettings::ReadInt(const std::string& section, const std::string& entry, int defaultValue)
{
    if (m_Company.empty() || m_ApplicationName.empty())
        return defaultValue;
    // Reading also creates a missing section key, and needs write access to it.
    HKEY key = OpenSectionKey(SectionPath(section));
    if (key == nullptr)
        return defaultValue;
    DWORD type = 0;
    uint32_t data = 0;
    // In: the room in data. Out: the bytes stored, which the check below compares.
    DWORD size = sizeof(data);
    const LONG status =
        RegQueryValueExA(key, entry.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(data))
        return defaultValue;
    return static_cast<int>(data);
}

bool RegistrySettings::WriteInt(const std::string& section, const std::string& entry, int value)
{
    if (m_Company.empty() || m_ApplicationName.empty())
        return false;
    HKEY key = OpenSectionKey(SectionPath(section));
    if (key == nullptr)
        return false;
    // Negative numbers survive the round trip: -1 is stored as 0xFFFFFFFF and read back as -1.
    const uint32_t data = static_cast<uint32_t>(value);
    const LONG status =
        RegSetValueExA(key, entry.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof(data));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

#pragma once
#include <string>

#include "common/SettingsStore.h"

// The per-user profile in the registry:
// HKEY_CURRENT_USER\Software\<company>\<application name>\<section>, values as REG_DWORD.
class RegistrySettings final : public ISettingsStore {
public:
    // The application name is the running executable's file name without its extension.
    RegistrySettings();
    RegistrySettings(std::string company, std::string applicationName);

    void SetCompany(const std::string& company) { m_Company = company; }
    const std::string& Company() const { return m_Company; }
    const std::string& ApplicationName() const { return m_ApplicationName; }
    // Software\<company>\<application name>\<section>
    std::string SectionPath(const std::string& section) const;

    int ReadInt(const std::string& section, const std::string& entry, int defaultValue) override;
    bool WriteInt(const std::string& section, const std::string& entry, int value) override;

private:
    std::string m_Company;  // empty until the registry key is named: no profile then
    std::string m_ApplicationName;
};

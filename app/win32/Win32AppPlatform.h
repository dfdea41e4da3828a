#pragma once
#include <string>
#include <vector>

#include "app/CVELT_UpdateApp.h"
#include "app/win32/RegistrySettings.h"

// Start-up on Windows. The Windows front end derives from it and runs the dialog.
class Win32AppPlatform : public IAppPlatform {
public:
    void InitCommonControls() override;
    void InitRichEdit() override;
    void SetRegistryKey(const std::string& company) override;
    std::string GetProgramDir() override;
    std::string GetTempDir() override;
    std::vector<std::string> GetArguments() override;

    // The profile named by SetRegistryKey.
    RegistrySettings& Settings() { return m_Settings; }

protected:
    RegistrySettings m_Settings;
};

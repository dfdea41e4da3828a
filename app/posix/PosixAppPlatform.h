#pragma once
#include <string>
#include <vector>

#include "app/CVELT_UpdateApp.h"

// Start-up on Linux and other POSIX systems. The Qt front end derives from it
// and runs the dialog; it keeps its settings where Company() says.
class PosixAppPlatform : public IAppPlatform {
public:
    PosixAppPlatform(int argc, char** argv);

    void InitCommonControls() override {}
    void InitRichEdit() override {}
    void SetRegistryKey(const std::string& company) override { m_Company = company; }
    std::string GetProgramDir() override;
    std::string GetTempDir() override;
    std::vector<std::string> GetArguments() override { return m_Arguments; }

    const std::string& Company() const { return m_Company; }
    // The executable's file name without its extension: where the settings live under Company().
    std::string ApplicationName();

protected:
    std::string ExecutablePath();

    std::string m_Argv0;
    std::vector<std::string> m_Arguments;
    std::string m_Company;
};

#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "serial/ComPorts.h"

class CVELT_UpdateApp;

// What start-up needs of the platform, in the order InitInstance uses it.
class IAppPlatform {
public:
    virtual ~IAppPlatform() = default;
    virtual void InitCommonControls() = 0;
    virtual void InitRichEdit() = 0;  // result ignored
    // Names where the profile lives: Software\<company>\<application name>.
    virtual void SetRegistryKey(const std::string& company) = 0;
    virtual std::string GetProgramDir() = 0;  // ends in the platform's separator, or empty
    virtual std::string GetTempDir() = 0;     // ends in the platform's separator
    // Arguments after the program name, split as the C runtime splits them.
    virtual std::vector<std::string> GetArguments() = 0;
    // Constructs the update dialog, hands it the directories, runs it modally and destroys it.
    virtual void RunUpdateDialog(CVELT_UpdateApp& app, const std::string& programDir,
                                 const std::string& tempDir) = 0;
};

class CVELT_UpdateApp {
public:
    explicit CVELT_UpdateApp(IAppPlatform& platform) : m_Platform(platform) {}

    // Always returns FALSE: the program ends when the dialog closes.
    int InitInstance();

    uint8_t m_CommandLinePort = kNoCommandLinePort;  // the COM number given on the command line, if any

private:
    IAppPlatform& m_Platform;
};

class CUpdateCommandLineInfo {
public:
    explicit CUpdateCommandLineInfo(CVELT_UpdateApp& app) : m_App(app) {}
    // `param` comes without its "-" or "/" prefix; `flag` tells whether it had one.
    void ParseParam(const char* param, bool flag, bool last);

private:
    CVELT_UpdateApp& m_App;
};

// Calls ParseParam for each argument, the way the platform's ParseCommandLine does.
void ParseCommandLine(const std::vector<std::string>& arguments, CUpdateCommandLineInfo& info);

// Directory part (with its final backslash) of the first token of a raw Windows command line.
std::string ProgramDirFromCommandLine(const std::string& commandLine);

// The C library's atoi reading (white space, one sign, digits); values beyond
// the int range are held at its limits.
int ParseCInt(const char* text);

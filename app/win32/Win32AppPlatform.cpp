/*
 * Supplies the start-up with what it needs from Windows: control libraries, the program and
 * temporary folders, and the arguments. SetRegistryKey completes the settings profile, which
 * stores nothing before it has a company name.
 */
#include "app/win32/Win32AppPlatform.h"

#include <windows.h>
#include <commctrl.h>

#include <cstdlib>

void Win32AppPlatform::InitCommonControls()
{
    ::InitCommonControls();
}

void Win32AppPlatform::InitRichEdit()
{
    // Registers the "RichEdit20A" class; the library stays loaded for the program's life.
    LoadLibraryA("RICHED20.DLL");
}

void Win32AppPlatform::SetRegistryKey(const std::string& company)
{
    m_Settings.SetCompany(company);
}

std::string Win32AppPlatform::GetProgramDir()
{
    const char* commandLine = GetCommandLineA();
    return ProgramDirFromCommandLine(commandLine ? commandLine : "");
}

std::string Win32AppPlatform::GetTempDir()
{
    char shortForm[MAX_PATH];
    const DWORD shortLength = GetTempPathA(MAX_PATH, shortForm);
    // Zero means failure; a length of MAX_PATH or more means the path did not fit.
    if (shortLength == 0 || shortLength >= MAX_PATH)
        return "C:\\";
    char longForm[MAX_PATH];
    // Expands short 8.3 names; this fails when the folder does not exist, hence the second
    // fallback.
    const DWORD longLength = GetLongPathNameA(shortForm, longForm, MAX_PATH);
    if (longLength == 0 || longLength >= MAX_PATH)
        return "C:\\";
    return std::string(longForm, longLength);
}

std::vector<std::string> Win32AppPlatform::GetArguments()
{
    std::vector<std::string> arguments;
    // Starts at 1 to leave out the program's own name.
    for (int i = 1; i < __argc; ++i)
        arguments.emplace_back(__argv[i] ? __argv[i] : "");
    return arguments;
}

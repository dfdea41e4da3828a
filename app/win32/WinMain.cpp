// The Windows program's entry: the application object with the Windows
// platform, whose RunUpdateDialog assembles the real services around the dialog.
#include <windows.h>

#include "firmware/SystemPackageTrust.h"
#include "app/CVELT_UpdateApp.h"
#include "common/Version.h"
#include "app/win32/Win32History.h"
#include "app/win32/Win32AppPlatform.h"
#include "firmware/SystemFileSystem.h"
#include "serial/LineWait.h"
#include "serial/SystemClock.h"
#include "serial/win32/TimerResolution.h"
#include "serial/SystemPeerNotices.h"
#include "serial/win32/SystemPortSource.h"
#include "serial/win32/SystemSerialDriver.h"
#include "ui/CVELT_UpdateDlg.h"
#include "ui/RecordedRun.h"
#include "ui/win32/UpdateDialogWindow.h"

namespace {

class CWindowsPlatform final : public Win32AppPlatform {
public:
    explicit CWindowsPlatform(HINSTANCE instance) : m_Instance(instance) {}

    void RunUpdateDialog(CVELT_UpdateApp& app, const std::string& programDir, const std::string& tempDir) override
    {
        SystemClock clock;
        // Waits block (on the device, or in a sleep to their deadline) instead of
        // spinning; nothing is dispatched during them either way.
        BlockingLineIdle lineIdle;
        SystemFileSystem files;
        SystemSerialDriver serial;
        SystemPortSource ports;
        SystemPeerNotices peers;
        CUpdateDialogWindow window(m_Instance);
        // Each update is recorded; a history that cannot be written changes nothing
        // the window shows (there is no console to say so).
        Win32HistoryFile history = Win32HistoryFile::Default();
        Win32Sha256 sha256;
        RecordedRun recorded(window, files,
                             {history, sha256, clock, "KV73Update", KV73_VERSION_TEXT, nullptr, nullptr, nullptr,
                              nullptr});
        SystemPackageTrust trust(sha256);
        const UpdateDlgServices services{recorded.Host(), clock,       Settings(),     recorded.Files(),
                                         serial,          ports,       peers,          &lineIdle,
                                         &recorded.Observer(), &trust.Trust(), &sha256};
        CVELT_UpdateDlg dialog(services, app.m_CommandLinePort);
        dialog.m_ProgramDir = programDir;
        dialog.m_TempDir = tempDir;
        window.Run(dialog);
        recorded.Flush();  // a run the window's end cut short
    }

private:
    HINSTANCE m_Instance;
};

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    // Pacing waits of a few milliseconds and the reset prompt's timing must not
    // stretch to the system tick; released when the program ends.
    const TimerResolution resolution;
    CWindowsPlatform platform(instance);
    CVELT_UpdateApp app(platform);
    app.InitInstance();
    return 0;
}

#include "app/qt/QtAppPlatform.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

#include "common/Version.h"
#include "app/qt/EndingReport.h"
#include "app/posix/HistoryFile.h"
#include "app/qt/QtSettingsStore.h"
#include "app/qt/QtSha256.h"
#include "firmware/SystemPackageTrust.h"
#include "firmware/SystemFileSystem.h"
#include "serial/LineWait.h"
#include "serial/SystemClock.h"
#include "serial/SystemPeerNotices.h"
#include "serial/posix/PortMap.h"
#include "serial/posix/SystemPortSource.h"
#include "serial/posix/SystemSerialDriver.h"
#include "ui/CVELT_UpdateDlg.h"
#include "ui/RecordedRun.h"
#include "ui/qt/QtContactDialog.h"
#include "ui/qt/QtDialogHost.h"
#include "ui/qt/TerminationSignals.h"

void QtAppPlatform::RunUpdateDialog(CVELT_UpdateApp& app, const std::string& programDir, const std::string& tempDir)
{
    SystemClock clock;
    // Waits block (on the device, or in a sleep to their deadline) instead of
    // spinning; nothing is dispatched during them either way.
    BlockingLineIdle lineIdle;
    SystemFileSystem files;
    // The port map's folder is settled once, here; the driver and the scan both use it.
    const std::string portMap = PortMap::DefaultDirectory();
    SystemSerialDriver serial(portMap);
    SystemPortSource ports(portMap);
    SystemPeerNotices peers;
    // The application's name is the executable's name, as Qt derives it.
    QtSettingsStore settings(QString::fromStdString(Company()), QCoreApplication::applicationName());
    DesktopLinkOpener links;

    QtDialogHost window([&links](QWidget& owner) { RunContactDialog(links, &owner); });
    // Each update is recorded; a history that cannot be written changes nothing the
    // window shows: a line on stderr says so, once.
    PosixHistoryFile history = PosixHistoryFile::Default();
    QtSha256 sha256;
    // An end from outside says on stderr what became of the Base.
    EndingReport ending;
    bool problemSaid = false;
    RecordedRun recorded(window, files,
                         {history, sha256, clock, "kv73-update", KV73_VERSION_TEXT, nullptr, nullptr,
                          [portMap](int port) { return PosixPortFacts(portMap, port); },
                          [&problemSaid](const HistoryWriteProblem& problem) {
                              if (!problemSaid)
                                  std::fprintf(stderr, "kv73-update: %s\n", problem.Text().c_str());
                              problemSaid = true;
                          }},
                         &ending);
    SystemPackageTrust trust(sha256);
    CVELT_UpdateDlg dialog({recorded.Host(), clock, settings, recorded.Files(), serial, ports, peers, &lineIdle,
                            &recorded.Observer(), &trust.Trust(), &sha256},
                           app.m_CommandLinePort);
    dialog.m_ProgramDir = programDir;
    dialog.m_TempDir = tempDir;
    DialogEventsOf<CVELT_UpdateDlg> events(dialog);
    // Ended from outside while a run waits: the dialog still cleans up (the page
    // image is a copy of the firmware), closes the port and gives it back.
    TerminationSignals termination([&window] { window.EndOnRequest(); });
    // Without its display the dialog has ended as on a signal, but Qt would end the
    // process on its next event processing: the program ends here, saying how.
    window.OnDisplayLost([&recorded, &ending] {
        recorded.Flush();
        std::fprintf(stderr, "kv73-update: %s\n", ending.Line("the display connection was lost").c_str());
        std::fflush(stderr);
        std::exit(ending.ExitCode(1));
    });
    window.RunModal(events);
    recorded.Flush();  // a run the window's end cut short, on record before stderr tells of it
    if (const int signal = termination.Received(); signal != 0) {
        std::fprintf(stderr, "kv73-update: %s\n", ending.Line("ended by " + SignalName(signal)).c_str());
        m_exitCode = ending.ExitCode(128 + signal);
    }
}

bool HasDisplay()
{
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

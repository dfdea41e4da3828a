// kv73-update: the firmware updater's Linux program.
#include <QApplication>
#include <cstdio>
#include <string>

#include "app/CVELT_UpdateApp.h"
#include "app/posix/ProcessSetup.h"
#include "app/qt/QtAppPlatform.h"

int main(int argc, char** argv)
{
    PrepareProcess();
    if (!HasDisplay()) {
        const std::string name = argc > 0 && argv[0] ? argv[0] : "kv73-update";
        std::fprintf(stderr,
                     "%s: no display: neither DISPLAY nor WAYLAND_DISPLAY is set.\n"
                     "This is a desktop program; start it in a graphical session, or under a\n"
                     "virtual X server, for example:  xvfb-run %s /C7\n",
                     name.c_str(), name.c_str());
        return 2;
    }
    // The start-up sees the arguments as given; Qt takes its own options out of argv.
    QtAppPlatform platform(argc, argv);
    QApplication qt(argc, argv);
    CVELT_UpdateApp app(platform);
    app.InitInstance();
    return platform.ExitCode();
}

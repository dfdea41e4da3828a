#pragma once
#include "app/posix/PosixAppPlatform.h"

// Linux start-up with the Qt front end: runs the update dialog in a Qt window
// over the machine's serial ports, files, clock and settings.
class QtAppPlatform final : public PosixAppPlatform {
public:
    using PosixAppPlatform::PosixAppPlatform;

    void RunUpdateDialog(CVELT_UpdateApp& app, const std::string& programDir, const std::string& tempDir) override;

    // The program's exit code: not 0 when a signal ended it and the Base was not updated.
    int ExitCode() const { return m_exitCode; }

private:
    int m_exitCode = 0;
};

// True when Qt has somewhere to show windows: a platform chosen explicitly,
// an X display or a Wayland display.
bool HasDisplay();

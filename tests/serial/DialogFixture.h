/*
 * Puts a real update dialog on in-memory doubles, so a test can prepare them, call the dialog's
 * methods directly and read the outcome from the same objects.
 */
#pragma once
#include <memory>
#include <string>

#include "tests/doubles/FakeDialogHost.h"
#include "tests/doubles/FakePeerNotices.h"
#include "tests/doubles/FakePortSource.h"
#include "tests/doubles/MemoryFile.h"
#include "tests/doubles/MemorySerial.h"
#include "tests/doubles/MemorySettings.h"
#include "tests/doubles/VirtualClock.h"
#include "ui/CVELT_UpdateDlg.h"

// An update dialog on in-memory seams.
struct DialogFixture {
    FakeDialogHost host;
    VirtualClock clock;
    MemorySettings settings;
    EmptyFileSystem files;  // the serial-link tests never touch files
    MemorySerialDriver serial;
    FakePortSource ports;
    FakePeerNotices peers;
    // Declared last, so it is destroyed before the doubles it was built on.
    std::unique_ptr<CVELT_UpdateDlg> dlg;

    explicit DialogFixture(uint8_t commandLinePort = 255) { Make(commandLinePort); }

    // A second call replaces the dialog but keeps the doubles with the state they have gathered.
    void Make(uint8_t commandLinePort)
    {
        dlg = std::make_unique<CVELT_UpdateDlg>(
            UpdateDlgServices{host, clock, settings, files, serial, ports, peers}, commandLinePort);
    }
};

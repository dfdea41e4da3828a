#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/SystemFileSystem.h"
#include "tests/doubles/FakeDialogHost.h"
#include "tests/doubles/FakePeerNotices.h"
#include "tests/doubles/FakePortSource.h"
#include "tests/doubles/FaultyFileSystem.h"
#include "tests/doubles/MemorySerial.h"
#include "tests/doubles/MemorySettings.h"
#include "tests/doubles/ScratchDir.h"
#include "tests/doubles/VirtualClock.h"
#include "ui/CVELT_UpdateDlg.h"

// Sets a file's last write time from a local time; one implementation per platform.
bool SetLocalModificationTime(const std::string& path, const LocalTime& local);

namespace firmware_test {

// An update dialog over the real file system (through a fault injector that
// injects nothing unless told), with a program and a temporary directory.
class DialogTest : public ::testing::Test {
protected:
    DialogTest()
    {
        dlg.m_ProgramDir = program.Dir();
        dlg.m_TempDir = temp.Dir();
        dlg.m_PageSize = 256;
    }

    FakeDialogHost host;
    VirtualClock clock;
    MemorySettings settings;
    SystemFileSystem system;
    FaultyFileSystem files{system};
    MemorySerialDriver serial;  // no ports: the firmware files are never sent anywhere here
    FakePortSource ports;
    FakePeerNotices peers;
    ScratchDir program;
    ScratchDir temp;
    CVELT_UpdateDlg dlg{UpdateDlgServices{host, clock, settings, files, serial, ports, peers}, 255};
};

}  // namespace firmware_test

#pragma once
#include "common/SettingsStore.h"
#include "firmware/FileSystem.h"
#include "serial/Clock.h"
#include "serial/LineWait.h"
#include "serial/PeerNotices.h"
#include "serial/PortSource.h"
#include "serial/SerialDevice.h"
#include "ui/terminal/RunTimer.h"

// What one port's run reaches outside itself; each port has its own (the serial
// driver and port source keep state of their own).
struct RunServices {
    IClock& clock;
    ISettingsStore& settings;
    IFileSystem& files;
    ISerialDriver& serial;
    IPortSource& ports;
    IPeerNotices& peers;
    ILineIdle& lineIdle;
    IRunTimer& timer;
};

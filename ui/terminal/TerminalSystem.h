#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "serial/PortListing.h"
#include "ui/terminal/RunServices.h"

// The services of one port's run, owned together (each run has its own serial
// driver, port source and timer; the clock, files and settings may be shared).
class IRunEnvironment {
public:
    virtual ~IRunEnvironment() = default;
    virtual RunServices& Services() = 0;
};

// A port given by its device path or by its USB adapter's serial number, as the
// system finds it.
struct PortLookup {
    int port = 0;          // its COM number; 0 when there is none
    // Nothing of that name is there now: the port is not found, as a COM number
    // with nothing behind it is not.
    bool missing = false;
    std::string error;     // why there is no number, for a person
};

// One thing the doctor command looked at.
struct CheckupFinding {
    bool problem = false;  // it stands in the way of an update
    std::string what;      // what was found, for a person
    std::string fix;       // how to fix it; empty when there is nothing to do
};

// What the terminal program needs of its system beyond the dialog's seams. One
// implementation per platform; tests use an in-memory one.
class ITerminalSystem {
public:
    virtual ~ITerminalSystem() = default;

    // Called from the port's own thread; the environment lives as long as the run.
    virtual std::unique_ptr<IRunEnvironment> MakeRunEnvironment() = 0;
    // The ports discovery finds, in ascending order.
    virtual std::vector<PortListing> ListPorts() = 0;
    // The port remembered from the last successful update; -1 when none.
    virtual int RememberedPort() = 0;
    // The COM number of a device given by its path; 0 with `error` set when it has
    // none (or the system does not take device paths).
    virtual int PortOfDevice(const std::string& path, std::string& error) = 0;
    // The COM number of a port given by its device path (`usbSerial` empty) or by
    // its USB adapter's serial number. A system without its own lookup takes paths
    // as PortOfDevice does and no serial numbers.
    virtual PortLookup FindPort(const std::string& device, const std::string& usbSerial)
    {
        PortLookup found;
        if (!usbSerial.empty())
            found.error = "usb:" + usbSerial + ": this system takes no USB serial numbers; give the port as COM7 or 7.";
        else
            found.port = PortOfDevice(device, found.error);
        return found;
    }
    // A new folder of the user's own for one run's page image; empty with `error` set
    // when none can be made. Removed (with what the run left) by RemoveFolder.
    virtual std::string MakePrivateFolder(std::string& error) = 0;
    virtual void RemoveFolder(const std::string& folder) = 0;
    // Tells the device behind `port` apart from the one there before: empty when
    // nothing is there, and different once another device has been plugged in.
    virtual std::string DeviceIdentity(int port) = 0;
    // The device `port` leads to, named so that two COM numbers given for one
    // device (two port map links to it) name it alike; the port's own name where
    // the system numbers devices itself; empty when the port leads nowhere.
    virtual std::string DeviceOfPort(int port) = 0;
    // The programs that hold `device` open, for a person ("ModemManager (pid 812)");
    // empty when none is known (or the system cannot tell).
    virtual std::string HoldersOf(const std::string& device)
    {
        (void)device;
        return std::string();
    }
    // What the system has that commonly stops an update, and what is fine;
    // empty where the system has nothing to check.
    virtual std::vector<CheckupFinding> Checkup() { return {}; }
    // Why the system can list or number no port at all (a port map without a
    // folder, say), for a person; empty when nothing stands in the way.
    virtual std::string PortsProblem() { return std::string(); }
};

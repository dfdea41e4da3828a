#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Exit codes of the terminal program.
namespace exitcode {
constexpr int kUpdated = 0;      // every Base updated (or the list shown)
constexpr int kFailed = 1;       // one or more updates failed
constexpr int kUsage = 2;        // bad usage, or a missing or invalid description or firmware file
constexpr int kInterrupted = 130;  // Ctrl-C (128 + SIGINT, as shells report it)
constexpr int kTerminated = 143;   // SIGTERM (128 + 15)
}  // namespace exitcode

// A port as given with --port: a COM number, or (where the system takes them) a
// device path or the serial number of its USB adapter ("usb:A10K3XYZ").
struct PortArgument {
    std::string text;    // as given
    int number = 0;      // 1 to 100 for "COM7" or "7"; 0 for a device path or a serial number
    std::string device;  // the path, for a device path
    std::string usbSerial;  // the serial number, for usb:SERIAL
};

// What the program was asked to do: update Bases unless a command names something else.
enum class Command {
    Update,
    List,      // the serial ports found
    Check,     // the firmware package, without a Base
    History,   // the updates recorded (--port, --since filter it)
    UdevRule,  // a udev rule for the adapter behind one --port
    Doctor,    // what stands in the way of an update here
};

// The command line, parsed.
struct TerminalOptions {
    Command command = Command::Update;
    std::string dir;             // empty: the program's own folder
    std::vector<PortArgument> ports;
    bool all = false;
    bool json = false;
    bool repeat = false;
    uint32_t resetTimeoutMs = 0;  // 0: no limit
    bool resetTimeoutGiven = false;  // --reset-timeout was on the command line
    std::string since;           // history: records from this UTC date (or time) on
    std::string logFile;         // --log: each update's record appended here too
    std::string expectSha256;    // --expect-sha256: lower-case hex; empty: any firmware
    bool quiet = false;          // -q: only each Base's outcome line and the summary
    bool verbose = false;        // -v: every stage, with its time
    bool noRemember = false;     // --no-remember: leave the window's remembered port as it is
    bool noBell = false;         // --no-bell: no bell on each outcome of --repeat
};

// The reset time-out of --all when nobody is at the terminal (standard input is
// not one): a port with no Base behind it would otherwise be waited on for ever.
constexpr uint32_t kUnattendedAllResetTimeoutMs = 120000;

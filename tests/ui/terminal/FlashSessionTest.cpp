#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <thread>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/Version.h"
#include "firmware/DescriptionFile.h"
#include "serial/SystemClock.h"
#include "tests/doubles/FakeInterrupts.h"
#include "tests/doubles/MemoryConsole.h"
#include "tests/doubles/MemoryHistory.h"
#include "tests/doubles/MemoryTerminalSystem.h"
#include "tests/doubles/ScratchDir.h"
#include "tests/ui/UpdateRig.h"
#include "tests/ui/terminal/JsonLines.h"
#include "ui/MakerContact.h"
#include "ui/terminal/CommandLine.h"
#include "ui/terminal/FlashSession.h"
#include "ui/terminal/JsonOutput.h"
#include "ui/terminal/TerminalProgram.h"

namespace {

constexpr const char* kFirmwareName = "Base.hex";

// A case's arguments as one line, for its trace.
std::string Joined(const std::vector<std::string>& arguments)
{
    std::string line;
    for (const std::string& a : arguments)
        line += a + " ";
    return line;
}

// The terminal program on the in-memory system: a firmware package in a scratch
// folder, simulated Bases on the ports each test plugs in, the console and Ctrl-C.
class TerminalTest : public ::testing::Test {
protected:
    TerminalTest() { UsePackage(3 * 256 + 40); }

    // A package whose firmware file is `length` bytes long.
    void UsePackage(size_t length)
    {
        firmware = ui_test::UpdateRig::MakeFirmware(length);
        package.Write(kDescriptionFileName, std::string("KV7.3 Base 4.12\n") + kFirmwareName + "\n");
        package.Write(kFirmwareName, firmware);
    }
    int Pages() const { return int((firmware.size() + 255) / 256); }

    // The firmware in whole pages, as a Base should hold it after the update.
    std::vector<uint8_t> ExpectedImage() const
    {
        std::vector<uint8_t> image(firmware.begin(), firmware.end());
        image.resize((image.size() + 255) / 256 * 256, 0xFF);
        return image;
    }

    int Program(const std::vector<std::string>& arguments) { return Program(arguments, console); }
    // The program with a console of the test's own.
    int Program(const std::vector<std::string>& arguments, MemoryConsole& to)
    {
        TerminalParts parts{*system, to, interrupts, clock, package.Dir(), "kv73-flash", true};
        return RunTerminalProgram(arguments, parts);
    }
    // `list --json` at a fixed time: its standard output.
    std::string ListAsJson()
    {
        MemoryConsole json;
        TerminalParts parts{*system, json, interrupts, clock, package.Dir(), "kv73-flash", true};
        parts.utcNow = [] { return int64_t(1797437746123); };
        EXPECT_EQ(0, RunTerminalProgram({"list", "--json"}, parts));
        return json.OutText();
    }
    std::future<int> ProgramInTheBackground(const std::vector<std::string>& arguments)
    {
        return std::async(std::launch::async, [this, arguments] { return Program(arguments); });
    }

    // Every page image folder was a new one, and each was removed, empty.
    void ExpectFoldersRemovedEmpty(size_t runs)
    {
        const auto made = system->FoldersMade();
        EXPECT_EQ(runs, made.size());
        EXPECT_EQ(made.size(), std::set<std::string>(made.begin(), made.end()).size()) << "a folder used twice";
        const auto removed = system->FoldersRemoved();
        EXPECT_EQ(std::set<std::string>(made.begin(), made.end()), std::set<std::string>(removed.begin(), removed.end()));
        for (const auto& [folder, left] : system->LeftAtRemoval())
            EXPECT_TRUE(left.empty()) << folder << " still held " << left.front();
        for (const std::string& folder : made)
            EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
    }

    std::unique_ptr<MemoryTerminalSystem> system = std::make_unique<MemoryTerminalSystem>();
    MemoryConsole console;
    FakeInterrupts interrupts;
    SystemClock clock;
    ScratchDir package;
    std::string firmware;
};

// ---- the command line ----

using TerminalCommandLine = TerminalTest;

// The closing table of a session that could choose no port.
constexpr const char* kNoPortChosen = "\nPort  Result          Pages      Time\n-     port-not-found  -          0:00\n";

// Every bad command line stops before anything is opened, with its reason and
// the usage exit code; one the session refuses (the ports) still ends with its summary.
TEST_F(TerminalCommandLine, BadUsageIsRefusedWithItsReasonAndExitCodeTwo)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* message;  // on standard error
        bool summary = false;  // refused by the session, which closes with its summary
    };
    const Case cases[] = {
        {{"--port", "COM0"}, "--port COM0: COM numbers go from 1 to 100\n"},
        {{"--port", "101"}, "--port 101: COM numbers go from 1 to 100\n"},
        {{"--port", "COM101"}, "--port COM101: COM numbers go from 1 to 100\n"},
        {{"--port", "x"}, "--port x: give a port as COM7 or 7, a device path such as /dev/ttyUSB0, or usb:SERIAL\n"},
        {{"--port", "COM"}, "--port COM: give a port as COM7 or 7, a device path such as /dev/ttyUSB0, or usb:SERIAL\n"},
        {{"--port", "usb:"}, "--port usb:: give the adapter's serial number after usb:, for example usb:A10K3XYZ\n"},
        {{"--port", "usb:CLONE01"}, "usb:CLONE01 names 2 ports", true},
        {{"-p", "usb:A10K3XYZ", "-p", "3"}, "COM3 and usb:A10K3XYZ are the same port (COM3)", true},
        {{"--port", "COM7", "--port", "7"}, "COM7 is given twice; each Base needs a port of its own.\n", true},
        {{"-p", "/dev/ttyUSB1", "-p", "com7"},
         "COM7 and /dev/ttyUSB1 are the same port (COM7); each Base needs a port of its own.\n", true},
        {{"-p", "7", "-p", "COM9"},
         "COM9 and COM7 are the same port (/dev/ttyUSB1); each Base needs a port of its own.\n", true},
        {{"--all", "--port", "7"}, "--all"},
        {{"--port", "7", "--all"}, "--all"},
        {{"--reset-timeout", "0"}, "--reset-timeout"},
        {{"--reset-timeout", "abc"}, "--reset-timeout"},
        {{"--reset-timeout", "-5"}, "--reset-timeout"},
        {{"--port"}, "--port"},
        {{"--reset-timeout", "nan"}, "--reset-timeout nan: give 1 to 86400 seconds\n"},
        {{"--reset-timeout", "0"}, "--reset-timeout 0: give 1 to 86400 seconds\n"},
        {{"--reset-timeout", "86400.5"}, "--reset-timeout 86400.5: give 1 to 86400 seconds\n"},
        {{"--reset-timeout=-5"}, "--reset-timeout -5: give 1 to 86400 seconds\n"},
        {{"--reset-timeout", "2min"}, "--reset-timeout 2min: give 1 to 86400 seconds\n"},
        {{"--reset-timeout", "inf"}, "--reset-timeout inf: give 1 to 86400 seconds\n"},
        // Given empty, an option is refused, not taken as off.
        {{"-p", "7", "--expect-sha256", ""}, "--expect-sha256 \"\": give the 64 hex digits of a SHA-256\n"},
        {{"check", "--expect-sha256", ""}, "--expect-sha256 \"\": give the 64 hex digits of a SHA-256\n"},
        {{"-p", "7", "--log", ""}, "--log \"\": give the file to append each update's record to\n"},
        // A known option where it is not taken is named as such, never "did you mean" itself.
        {{"doctor", "--json"}, "doctor takes no ports, --all, --repeat, --json or other command\n"},
        {{"doctor", "--all"}, "doctor takes no ports, --all, --repeat, --json or other command\n"},
        // A slip of the keyboard: the option or command meant, by edit distance.
        {{"--prot", "7"}, "Unknown option --prot: did you mean --port?\n"},
        {{"--prot=7"}, "Unknown option --prot: did you mean --port?\n"},
        {{"-p", "7", "--jsn"}, "Unknown option --jsn: did you mean --json?\n"},
        {{"--reset-timout", "5"}, "Unknown option --reset-timout: did you mean --reset-timeout?\n"},
        {{"--verison"}, "Unknown option --verison: did you mean --version?\n"},
        {{"--no-bel"}, "Unknown option --no-bel: did you mean --no-bell?\n"},
        {{"lsit"}, "Unknown command lsit: did you mean list?\n"},
        {{"histroy", "--sinc", "2026-12-01"}, "Unknown command histroy: did you mean history?\n"},
        {{"history", "--sinc", "2026-12-01"}, "Unknown option --sinc: did you mean --since?\n"},
        {{"chek"}, "Unknown command chek: did you mean check?\n"},
        // history --since: a day of the calendar, and nothing after it.
        {{"history", "--since", "2026-02-30"}, "--since 2026-02-30: give a day of the calendar as 2026-12-01 (UTC)\n"},
        {{"history", "--since", "2026-13-01"}, "--since 2026-13-01: give a day"},
        {{"history", "--since", "2026-00-10"}, "--since 2026-00-10: give a day"},
        {{"history", "--since", "2026-04-31"}, "--since 2026-04-31: give a day"},
        {{"history", "--since", "2026-12-00"}, "--since 2026-12-00: give a day"},
        {{"history", "--since", "2100-02-29"}, "--since 2100-02-29: give a day"},  // not a leap year
        {{"history", "--since", ""}, "--since \"\": give a day"},
        {{"history", "--since", "2026-12-01junk"}, "--since 2026-12-01junk: give a day"},
        {{"history", "--since", "2026-12-01T10:00"}, "--since 2026-12-01T10:00: give a day"},
        {{"history", "--since", "2026-1-01"}, "--since 2026-1-01: give a day"},
        {{"history", "--since", "+026-12-01"}, "--since +026-12-01: give a day"},
        // Nothing close: the words as given, no guess.
        {{"--prt-it", "7"}, "The following arguments were not expected: --prt-it 7\n"},
        {{"-x"}, "The following arguments were not expected: -x\n"},
        {{"--jsonify"}, "The following arguments were not expected: --jsonify\n"},
        {{"list", "--port", "7"}, "list takes no ports, --all or --repeat\n"},
        {{"list", "--all"}, "list takes no ports, --all or --repeat\n"},
        {{"--port", "7", "list"}, "list takes no ports, --all or --repeat\n"},
        {{"--repeat", "list"}, "list takes no ports, --all or --repeat\n"},
        {{"--bogus"}, "--bogus"},
        {{"update"}, "update"},
    };
    system->AddBase(3);
    system->AddBase(7, MemoryTerminalSystem::Healthy(), "/dev/ttyUSB1");
    system->AddBase(9, MemoryTerminalSystem::Healthy(), "/dev/ttyUSB1");  // a second link to the same device
    system->usb[3].serial = "A10K3XYZ";
    system->usb[7].serial = "CLONE01";  // two adapters sold with one serial number
    system->usb[9].serial = "CLONE01";
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.arguments));
        MemoryConsole fresh;
        EXPECT_EQ(2, Program(c.arguments, fresh));
        EXPECT_NE(std::string::npos, fresh.ErrText().find(c.message)) << fresh.ErrText();
        EXPECT_EQ(std::string::npos, fresh.ErrText().find("did you mean", fresh.ErrText().find("?") + 1))
            << "one guess at most: " << fresh.ErrText();
        EXPECT_EQ(c.summary ? kNoPortChosen : "", fresh.OutText());
    }
    EXPECT_EQ(0, system->Opens());
    EXPECT_TRUE(system->FoldersMade().empty());
}

TEST_F(TerminalCommandLine, HelpListsEveryOptionAnExampleAndTheExitCodes)
{
    EXPECT_EQ(0, Program({"--help"}));
    const std::string help = console.OutText();
    for (const char* option : {"--dir", "-p,--port", "--all", "--json", "--repeat", "--reset-timeout", "--version",
                               "--help", "list"})
        EXPECT_NE(std::string::npos, help.find(option)) << option;
    EXPECT_NE(std::string::npos, help.find("Examples:\n  kv73-flash "));
    EXPECT_NE(std::string::npos, help.find("\n  kv73-flash --port COM7 "));
    EXPECT_NE(std::string::npos, help.find("/dev/ttyUSB0"));
    const std::string codes = help.substr(help.find("Exit codes:"));
    for (const char* code : {"\n  0 ", "\n  1 ", "\n  2 ", "\n  130 ", "\n  143 "})
        EXPECT_NE(std::string::npos, codes.find(code)) << code;
    EXPECT_EQ("", console.ErrText());
}

// The help with each description on one line: a wrap under the column is a blank.
std::string Unwrapped(std::string help)
{
    const std::string wrap = "\n" + std::string(24, ' ');
    for (size_t at; (at = help.find(wrap)) != std::string::npos;)
        help.replace(at, wrap.size(), " ");
    return help;
}

// Every help fits 80 columns, descriptions wrapped under their column; a
// command's help is its own: its options and the program's that it takes, without
// the program's examples and exit codes. Ranges read as people write them.
TEST_F(TerminalCommandLine, HelpFitsEightyColumnsAndEachCommandHasItsOwn)
{
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> has;
        std::vector<std::string> hasNot;
    };
    const std::vector<std::string> programOnly = {"Examples:", "Exit codes:", "--reset-timeout", "--repeat", "--all"};
    const Case cases[] = {
        {{"--help"},
         {"Usage: kv73-flash [OPTIONS]", "Examples:", "\n  143  ", "\n  --reset-timeout SECONDS Give up",
          "(1 to 86400 seconds;"},
         {"FLOAT", "[1 - 86400]", "\n\n\n"}},
        {{"list", "--help"}, {"Usage: kv73-flash list [OPTIONS]", "\n  --json  "}, programOnly},
        {{"--json", "list", "--help"}, {"Usage: kv73-flash list [OPTIONS]"}, programOnly},
        {{"history", "--help"}, {"Usage: kv73-flash history [OPTIONS]", "\n  --since DATE  ", "\n  -p,--port P  ",
          "\n  --json  "}, programOnly},
        {{"check", "--help"}, {"Usage: kv73-flash check [OPTIONS]", "\n  --dir DIR  ", "\n  --json  ",
          "\n  --expect-sha256 HEX  "}, programOnly},
    };
    for (const bool devicePaths : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.arguments.front() + (devicePaths ? " (device paths)" : ""));
            MemoryConsole fresh;
            TerminalParts parts{*system, fresh, interrupts, clock, package.Dir(), "kv73-flash", devicePaths};
            EXPECT_EQ(0, RunTerminalProgram(c.arguments, parts));
            const std::string help = fresh.OutText();
            EXPECT_EQ("", fresh.ErrText());
            std::istringstream lines(help);
            for (std::string line; std::getline(lines, line);)
                EXPECT_LE(line.size(), 80u) << line;
            const std::string flat = Unwrapped(help);
            for (const std::string& text : c.has)
                EXPECT_NE(std::string::npos, flat.find(text)) << text << "\n" << help;
            for (const std::string& text : c.hasNot)
                EXPECT_EQ(std::string::npos, help.find(text)) << text << "\n" << help;
        }
    }
}

// The keys --json's help names are the keys the event lines have, no fewer and
// no more; list's and --version's own keys are named where those are.
TEST_F(TerminalCommandLine, JsonHelpNamesTheKeysOfTheEventLines)
{
#ifndef KV73_SOURCE_DIR
    GTEST_SKIP() << "the native trees read the sources";
#else
    std::ifstream file(std::string(KV73_SOURCE_DIR) + "/docs/kv73-flash-events.schema.json");
    const nlohmann::json defs = nlohmann::json::parse(file)["$defs"];
    std::set<std::string> eventKeys;
    for (const auto& ref : defs["event"]["oneOf"])
        for (const auto& [key, value] : defs[ref["$ref"].get<std::string>().substr(8)]["properties"].items())
            eventKeys.insert(key);
    ASSERT_GT(eventKeys.size(), 5u);

    EXPECT_EQ(0, Program({"--help"}));
    const std::string help = Unwrapped(console.OutText());
    const size_t json = help.find("\n  --json ");
    ASSERT_NE(std::string::npos, json);
    const std::string line = help.substr(json, help.find('\n', json + 1) - json);
    const size_t from = line.find("Keys: ");
    ASSERT_NE(std::string::npos, from) << line;
    std::set<std::string> named;
    std::istringstream keys(line.substr(from + 6, line.find(" (", from) - from - 6));
    for (std::string key; std::getline(keys, key, ',');)
        named.insert(key.substr(key.find_first_not_of(' ')));
    EXPECT_EQ(eventKeys, named) << line;
    for (const char* name : {"listing", "version"}) {
        for (const auto& [key, value] : defs[name]["properties"].items()) {
            if (key != "schema" && key != "time") {
                EXPECT_NE(std::string::npos, help.find(key)) << name << ": " << key;
            }
        }
    }
#endif
}

// --version names the program and its version, plainly or as one JSON line, and
// touches nothing else.
TEST_F(TerminalCommandLine, VersionNamesTheProgramPlainlyOrAsJson)
{
    const std::vector<std::vector<std::string>> commandLines = {
        {"--version"}, {"--version", "-p", "7"}, {"--json", "--version"}, {"--version", "--json"}, {"list", "--version", "--json"}};
    for (const std::vector<std::string>& arguments : commandLines) {
        const bool json = std::find(arguments.begin(), arguments.end(), "--json") != arguments.end();
        SCOPED_TRACE(arguments.front() + " " + arguments.back());
        MemoryConsole fresh;
        TerminalParts parts{*system, fresh, interrupts, clock, package.Dir(), "KV73Flash", false};
        EXPECT_EQ(0, RunTerminalProgram(arguments, parts));
        EXPECT_EQ("", fresh.ErrText());
        if (!json) {
            EXPECT_EQ(std::string("KV73Flash ") + KV73_VERSION_TEXT + "\n", fresh.OutText());
            continue;
        }
        const std::vector<nlohmann::json> lines = jsonlines::Parse(fresh.OutText());
        ASSERT_EQ(1u, lines.size()) << fresh.OutText();
        EXPECT_EQ(1, lines[0]["schema"]);
        EXPECT_EQ("KV73Flash", lines[0]["program"]);
        EXPECT_EQ(KV73_VERSION_TEXT, lines[0]["version"]);
    }
    EXPECT_EQ(0, system->Opens());
    EXPECT_TRUE(system->FoldersMade().empty());
}

TEST_F(TerminalCommandLine, WithoutDevicePathsAPathIsNoPort)
{
    TerminalParts parts{*system, console, interrupts, clock, package.Dir(), "KV73Flash", false};
    EXPECT_EQ(2, RunTerminalProgram({"--port", "/dev/ttyUSB0"}, parts));
    EXPECT_NE(std::string::npos, console.ErrText().find("--port /dev/ttyUSB0: give a port as COM7 or 7\n"));
    MemoryConsole usbConsole;
    TerminalParts usbParts{*system, usbConsole, interrupts, clock, package.Dir(), "KV73Flash", false};
    EXPECT_EQ(2, RunTerminalProgram({"--port", "usb:A10K3XYZ"}, usbParts));
    EXPECT_NE(std::string::npos, usbConsole.ErrText().find("--port usb:A10K3XYZ: a port is found by its USB serial "
                                                           "number on Linux only; give it as COM7 or 7\n"))
        << usbConsole.ErrText();
    MemoryConsole helpConsole;
    TerminalParts helpParts{*system, helpConsole, interrupts, clock, package.Dir(), "KV73Flash", false};
    EXPECT_EQ(0, RunTerminalProgram({"--help"}, helpParts));
    EXPECT_EQ(std::string::npos, helpConsole.OutText().find("/dev/"));
    EXPECT_NE(std::string::npos, helpConsole.OutText().find("KV73Flash --port COM7"));
}

// A port that is not there fails alike however it was named: the run's start,
// the window's hint, port-not-found and exit code 1, and nothing opened. A serial
// number names the one port whose adapter has it.
TEST_F(TerminalCommandLine, NoSuchPortFailsAlikeHoweverItIsNamed)
{
    struct Case {
        std::string port;
        int exitCode;
        int updated;  // the port updated, 0 for none
    };
    const Case cases[] = {
        {"COM42", 1, 0},
        {"/dev/ttyUSB9", 1, 0},
        {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_NOPE-if00-port0", 1, 0},
        {"usb:NOPE", 1, 0},
        {"usb:A10K3XYZ", 0, 7},
        {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0", 0, 7},
    };
    for (const Case& c : cases) {
        for (const bool json : {false, true}) {
            SCOPED_TRACE(c.port + (json ? " --json" : ""));
            system = std::make_unique<MemoryTerminalSystem>();
            system->AddBase(3);
            system->AddBase(7, MemoryTerminalSystem::Healthy(),
                            "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0");
            system->usb[7].serial = "A10K3XYZ";
            MemoryConsole fresh;
            TerminalParts parts{*system, fresh, interrupts, clock, package.Dir(), "kv73-flash", true};
            std::vector<std::string> arguments = {"--port", c.port};
            if (json)
                arguments.push_back("--json");
            EXPECT_EQ(c.exitCode, RunTerminalProgram(arguments, parts)) << fresh.ErrText() << fresh.OutText();
            EXPECT_EQ(c.updated == 7 ? 1 : 0, system->Base(7).CompletedUpdates());
            EXPECT_EQ(0, system->Base(3).CompletedUpdates());
            if (c.updated != 0)
                continue;
            EXPECT_EQ(0, system->Opens());
            if (json) {
                bool result = false;
                for (const nlohmann::json& line : jsonlines::Parse(fresh.OutText()))
                    if (line.value("stage", "") == "result") {
                        result = true;
                        EXPECT_EQ(c.port, line["port"]);
                        EXPECT_EQ("port-not-found", line["result"]);
                    }
                EXPECT_TRUE(result) << fresh.OutText();
            } else {
                EXPECT_NE(std::string::npos,
                          fresh.ErrText().find(c.port + ": The port was not found among the serial ports. Check the "
                                                        "cable and the driver; the list command shows the ports found.\n"))
                    << fresh.ErrText();
                EXPECT_NE(std::string::npos, fresh.OutText().find("\n" + c.port + "  port-not-found  -"))
                    << fresh.OutText();
            }
        }
    }
    // Two names that both lead nowhere are two ports; one given twice is refused.
    system = std::make_unique<MemoryTerminalSystem>();
    EXPECT_EQ(1, Program({"-p", "usb:NOPE", "-p", "/dev/ttyUSB9"}));
    MemoryConsole twice;
    EXPECT_EQ(2, Program({"-p", "usb:NOPE", "-p", "usb:NOPE"}, twice));
    EXPECT_NE(std::string::npos, twice.ErrText().find("usb:NOPE is given twice")) << twice.ErrText();
}

// A port in use: the window's box in short, and the terminal names who holds it
// where the system can tell; any other cause gets no such line.
TEST_F(TerminalCommandLine, APortInUseNamesItsHolder)
{
    struct Case {
        OpenFailureKind kind;
        std::string holders;
        bool named;
    };
    const Case cases[] = {
        {OpenFailureKind::InUse, "ModemManager (pid 812)", true},
        {OpenFailureKind::InUse, "", false},  // not the user's to see
        {OpenFailureKind::NoPermission, "ModemManager (pid 812)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        system = std::make_unique<MemoryTerminalSystem>();
        system->AddBase(7, MemoryTerminalSystem::Healthy(), "/dev/ttyUSB1");
        system->openFailures[7] = OpenFailure{c.kind, "/dev/ttyUSB1", "dialout"};
        system->holders["/dev/ttyUSB1"] = c.holders;
        MemoryConsole fresh;
        EXPECT_EQ(1, Program({"-p", "7"}, fresh));
        // The box in the terminal's short form: the outcome and its cause on one line.
        const std::string box = "COM7: open-failed (0:00): Unable to open serial port COM7: " +
                                OpenFailureText(system->openFailures[7]) + "\n";
        EXPECT_NE(std::string::npos, fresh.ErrText().find(box)) << fresh.ErrText();
        const std::string named = "COM7: /dev/ttyUSB1 is in use by ModemManager (pid 812).\n";
        EXPECT_EQ(c.named, fresh.ErrText().find(named) != std::string::npos) << fresh.ErrText();
        EXPECT_EQ(0, system->Base(7).CompletedUpdates());
    }
}

// With no port given: the remembered one, else the only one, else the user chooses.
TEST_F(TerminalCommandLine, PortChosenWhenNoneIsGiven)
{
    struct Case {
        const char* name;
        std::vector<int> ports;
        int remembered;  // -1: none
        std::vector<std::string> arguments;
        int exitCode;
        std::vector<int> updated;
        const char* err;
    };
    const Case cases[] = {
        {"the remembered port among several", {3, 7, 9}, 7, {}, 0, {7}, ""},
        {"the only port", {5}, -1, {}, 0, {5}, ""},
        {"the only port, another remembered", {5}, 7, {}, 0, {5}, ""},
        {"several and none remembered",
         {3, 7},
         -1,
         {},
         2,
         {},
         "Several serial ports are installed (COM3, COM7) and none was used for an update before: choose with "
         "--port, or use --all.\n"},
        {"several, the remembered one gone", {3, 9}, 7, {}, 2, {}, "(COM3, COM9)"},
        {"none at all", {}, -1, {}, 1, {}, "There are no serial ports installed on this computer.     \n"},
        {"--all", {3, 7, 9}, -1, {"--all"}, 0, {3, 7, 9}, ""},
        {"--port over the remembered one", {3, 7}, 7, {"--port", "3"}, 0, {3}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        system = std::make_unique<MemoryTerminalSystem>();
        for (int port : c.ports)
            system->AddBase(port);
        if (c.remembered > 0)
            system->storedSettings.values["Settings\\ComPort"] = c.remembered;
        MemoryConsole fresh;
        EXPECT_EQ(c.exitCode, Program(c.arguments, fresh)) << fresh.ErrText() << fresh.OutText();
        for (int port : c.ports) {
            const bool expected = std::find(c.updated.begin(), c.updated.end(), port) != c.updated.end();
            EXPECT_EQ(expected ? 1 : 0, system->Base(port).CompletedUpdates()) << "COM" << port;
            EXPECT_EQ(expected ? 1 : 0, system->Line(port).opens) << "COM" << port;
        }
        EXPECT_NE(std::string::npos, fresh.ErrText().find(c.err)) << fresh.ErrText();
        if (c.updated.empty()) {
            EXPECT_TRUE(system->FoldersMade().empty());
        }
    }
}

// A system that can number no port (a port map without a folder) says why, for
// the list and for an update, instead of "no serial ports installed".
TEST_F(TerminalCommandLine, NoWayToNumberPortsIsSaidWithItsReason)
{
    const std::string reason = "The port map has no folder: set KV73_PORT_MAP.";
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"list"}, {"list", "--json"}, {}, {"--all"}, {"-p", "7"}, {"-p", "/dev/ttyUSB1"}}) {
        SCOPED_TRACE(Joined(arguments));
        system = std::make_unique<MemoryTerminalSystem>();
        system->portsProblem = reason;
        MemoryConsole fresh;
        EXPECT_EQ(1, Program(arguments, fresh));
        EXPECT_NE(std::string::npos, fresh.ErrText().find(reason + "\n")) << fresh.ErrText();
        EXPECT_EQ(std::string::npos, (fresh.OutText() + fresh.ErrText()).find("no serial ports installed"));
        EXPECT_TRUE(system->FoldersMade().empty());
    }
}

TEST_F(TerminalCommandLine, ListShowsThePortsPlainOrAsJson)
{
    system->AddBase(3, MemoryTerminalSystem::Healthy(), "/dev/ttyUSB0");
    system->AddEmptyPort(12, "", "linkprobe");
    EXPECT_EQ(0, Program({"list"}));
    EXPECT_EQ("COM3   /dev/ttyUSB0\nCOM12  -  (held by linkprobe)\n", console.OutText());

    const std::string json = ListAsJson();
    // What a port lacks is left out.
    EXPECT_EQ("{\"schema\":1,\"time\":\"2026-12-16T16:15:46.123Z\",\"port\":\"COM3\",\"device\":\"/dev/ttyUSB0\"}\n"
              "{\"schema\":1,\"time\":\"2026-12-16T16:15:46.123Z\",\"port\":\"COM12\",\"held_by\":\"linkprobe\"}\n",
              json);
    jsonlines::Parse(json);
    EXPECT_EQ(0, system->Opens());
}

// Where the system knows the USB adapter behind a port, the list shows it; the
// JSON keys are the history's.
TEST_F(TerminalCommandLine, ListShowsTheUsbAdapterBehindAPort)
{
    system->AddBase(3, MemoryTerminalSystem::Healthy(), "/dev/ttyUSB0");
    system->AddBase(4, MemoryTerminalSystem::Healthy(), "/dev/ttyACM0");
    system->AddBase(5, MemoryTerminalSystem::Healthy(), "/dev/ttyS0");
    system->usb[3] = UsbFacts{"0403", "6001", "A10K3XYZ", "FTDI", "FT232R USB UART"};
    system->usb[4] = UsbFacts{"1a86", "7523", "", "", ""};  // no serial number, no words
    EXPECT_EQ(0, Program({"list"}));
    EXPECT_EQ("COM3   /dev/ttyUSB0  USB 0403:6001 serial A10K3XYZ (FTDI FT232R USB UART)\n"
              "COM4   /dev/ttyACM0  USB 1a86:7523\n"
              "COM5   /dev/ttyS0\n",
              console.OutText());

    const std::string json = ListAsJson();
    const std::vector<nlohmann::json> lines = jsonlines::Parse(json);
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("0403", lines[0]["usb_vendor"]);
    EXPECT_EQ("6001", lines[0]["usb_product"]);
    EXPECT_EQ("A10K3XYZ", lines[0]["usb_serial"]);
    EXPECT_EQ("FTDI", lines[0]["usb_manufacturer"]);
    EXPECT_EQ("FT232R USB UART", lines[0]["usb_product_name"]);
    EXPECT_EQ("7523", lines[1]["usb_product"]);
    EXPECT_FALSE(lines[1].contains("usb_serial")) << "what a port lacks is left out";
    EXPECT_FALSE(lines[2].contains("usb_vendor"));
    EXPECT_EQ(0, system->Opens());
}

// list -v: what each port's entry holds where that is not its device (an adapter
// its number follows, a stable name), and the adapter's latency timer; the JSON
// lines carry the timer as latency_timer_ms.
TEST_F(TerminalCommandLine, ListShowsEntriesAndLatencyTimers)
{
    system->AddBase(3, MemoryTerminalSystem::Healthy(), "/dev/ttyUSB1");
    system->AddBase(4, MemoryTerminalSystem::Healthy(), "/dev/ttyS0");
    system->AddBase(5, MemoryTerminalSystem::Healthy(), "/dev/ttyUSB0");
    system->usb[3] = UsbFacts{"0403", "6001", "A10K3XYZ", "FTDI", "FT232R USB UART"};
    system->links[3] = "usb:0403:6001:A10K3XYZ:if00-port0";
    system->latencies[3] = 16;
    system->links[4] = "/dev/ttyS0";  // the device itself: nothing to add
    system->links[5] = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_B0000042-if00-port0";
    system->latencies[5] = 1;
    const std::string plain = "COM3   /dev/ttyUSB1  USB 0403:6001 serial A10K3XYZ (FTDI FT232R USB UART)\n"
                              "COM4   /dev/ttyS0\n"
                              "COM5   /dev/ttyUSB0\n";
    EXPECT_EQ(0, Program({"list"}));
    EXPECT_EQ(plain, console.OutText());
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"list", "-v"}, {"-v", "list"}, {"list", "--verbose"}}) {
        SCOPED_TRACE(Joined(arguments));
        MemoryConsole verbose;
        EXPECT_EQ(0, Program(arguments, verbose));
        EXPECT_EQ("COM3   /dev/ttyUSB1  USB 0403:6001 serial A10K3XYZ (FTDI FT232R USB UART)\n"
                  "       entry usb:0403:6001:A10K3XYZ:if00-port0, latency timer 16 ms\n"
                  "COM4   /dev/ttyS0\n"
                  "COM5   /dev/ttyUSB0\n"
                  "       entry /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_B0000042-if00-port0, latency timer 1 ms\n",
                  verbose.OutText());
    }

    const std::vector<nlohmann::json> lines = jsonlines::Parse(ListAsJson());
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(16, lines[0]["latency_timer_ms"]);
    EXPECT_FALSE(lines[1].contains("latency_timer_ms")) << "what a port lacks is left out";
    EXPECT_EQ(1, lines[2]["latency_timer_ms"]);
    EXPECT_EQ(0, system->Opens());
}

// udev-rule: the rule for the adapter behind the port, however the port is named;
// a port without a USB identity a rule can match is refused with exit code 2.
TEST_F(TerminalCommandLine, UdevRuleForTheAdapterBehindAPort)
{
    system->AddBase(3, MemoryTerminalSystem::Healthy(), "/dev/ttyUSB0");
    system->AddBase(4, MemoryTerminalSystem::Healthy(), "/dev/ttyS0");
    system->AddBase(5, MemoryTerminalSystem::Healthy(), "/dev/ttyUSB1");
    system->AddBase(6, MemoryTerminalSystem::Healthy(), "/dev/ttyUSB2");
    system->usb[3] = UsbFacts{"0403", "6001", "A10K3XYZ", "FTDI", "FT232R USB UART"};
    system->usb[5] = UsbFacts{"1a86", "7523", "", "", "USB Serial"};
    system->usb[6] = UsbFacts{"0403", "6001", "AB\"C", "", ""};
    const std::string rule =
        "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\", ATTRS{serial}==\"A10K3XYZ\", "
        "TAG+=\"uaccess\", GROUP=\"dialout\", MODE=\"0660\", ENV{ID_MM_DEVICE_IGNORE}=\"1\", "
        "SYMLINK+=\"kv73-base-A10K3XYZ\"\n";
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        const char* err;  // on standard error; the rule on standard output when empty
    };
    const Case cases[] = {
        {{"udev-rule", "--port", "COM3"}, 0, ""},
        {{"-p", "3", "udev-rule"}, 0, ""},
        {{"udev-rule", "-p", "usb:A10K3XYZ"}, 0, ""},
        {{"udev-rule", "-p", "/dev/ttyUSB0"}, 0, ""},
        {{"udev-rule", "-p", "COM4"}, 2, "COM4 (/dev/ttyS0) has no USB identity the system knows"},
        {{"udev-rule", "-p", "COM5"}, 2, "COM5 (/dev/ttyUSB1) is a USB adapter 1a86:7523 without a serial number"},
        {{"udev-rule", "-p", "COM6"}, 2, "cannot match as they are"},
        {{"udev-rule", "-p", "COM9"}, 1, "COM9: The port was not found among the serial ports."},
        {{"udev-rule", "-p", "usb:NOPE"}, 1, "usb:NOPE: The port was not found among the serial ports."},
        {{"udev-rule"}, 2, "udev-rule takes one --port"},
        {{"udev-rule", "-p", "3", "-p", "5"}, 2, "udev-rule takes one --port"},
        {{"udev-rule", "-p", "3", "--json"}, 2, "udev-rule takes one --port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.arguments));
        MemoryConsole fresh;
        EXPECT_EQ(c.exitCode, Program(c.arguments, fresh)) << fresh.ErrText();
        if (*c.err == '\0') {
            const std::string out = fresh.OutText();
            EXPECT_EQ("", fresh.ErrText());
            ASSERT_GE(out.size(), rule.size());
            EXPECT_EQ(rule, out.substr(out.size() - rule.size())) << out;
            // Everything before the rule is comments: where it goes, and for which adapter.
            std::istringstream comments(out.substr(0, out.size() - rule.size()));
            for (std::string comment; std::getline(comments, comment);)
                EXPECT_EQ('#', comment.at(0)) << comment;
            EXPECT_NE(std::string::npos, out.find("COM3 (/dev/ttyUSB0)")) << out;
            EXPECT_NE(std::string::npos, out.find("/etc/udev/rules.d/70-kv73-base-A10K3XYZ.rules")) << out;
            EXPECT_NE(std::string::npos, out.find("udevadm control --reload-rules")) << out;
        } else {
            EXPECT_EQ("", fresh.OutText());
            EXPECT_NE(std::string::npos, fresh.ErrText().find(c.err)) << fresh.ErrText();
        }
    }
    EXPECT_EQ(0, system->Opens());
}

// doctor: every finding, each problem with its fix; exit 1 when any stands in the way.
TEST_F(TerminalCommandLine, DoctorSaysWhatStandsInTheWay)
{
    struct Case {
        const char* what;
        std::vector<CheckupFinding> findings;
        int exitCode;
        const char* out;
    };
    const Case cases[] = {
        {"nothing to check", {}, 0, "Nothing to check on this system.\n"},
        {"all well", {{false, "ModemManager is not running", ""}}, 0, "ok       ModemManager is not running\n"},
        {"one problem",
         {{false, "ModemManager is not running", ""},
          {true, "COM7 (/dev/ttyUSB0): you are not in its group dialout", "sudo usermod -aG dialout ann"}},
         1,
         "ok       ModemManager is not running\n"
         "problem  COM7 (/dev/ttyUSB0): you are not in its group dialout\n"
         "         fix: sudo usermod -aG dialout ann\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        system->checkup = c.findings;
        MemoryConsole fresh;
        EXPECT_EQ(c.exitCode, Program({"doctor"}, fresh));
        EXPECT_EQ(c.out, fresh.OutText());
        EXPECT_EQ("", fresh.ErrText());
    }
    for (const std::vector<std::string>& misuse :
         std::vector<std::vector<std::string>>{{"doctor", "--json"}, {"-p", "7", "doctor"}, {"doctor", "list"}}) {
        MemoryConsole fresh;
        EXPECT_EQ(2, Program(misuse, fresh)) << misuse.front();
    }
}

// ---- one update ----

using TerminalUpdate = TerminalTest;

TEST_F(TerminalUpdate, OneBaseUpdatedWithTheSuccessBoxAndTheSummary)
{
    basesim::BaseModel& base = system->AddBase(7);
    EXPECT_EQ(0, Program({"--port", "COM7"}));
    const std::string out = console.OutText();
    EXPECT_NE(std::string::npos,
              out.find("COM7: Firmware Update Complete\n  The Tarnel KV7.3 Base firmware has been successfully "
                       "updated.     \n"))
        << out;
    EXPECT_NE(std::string::npos, out.find("\nPort  Result      Pages      Time\nCOM7  updated     4/4        "))
        << out;
    EXPECT_EQ("", console.ErrText());
    EXPECT_EQ(ExpectedImage(), base.Image());
    EXPECT_EQ(1, base.CompletedUpdates());
    EXPECT_EQ(7, system->storedSettings.values["Settings\\ComPort"]) << "remembered as the window remembers it";
    EXPECT_FALSE(system->Line(7).open);
    EXPECT_EQ(1, interrupts.starts);
    EXPECT_EQ(1, interrupts.stops);
    ExpectFoldersRemovedEmpty(1);
}

// Standard output that takes nothing (a full disk): every run goes on as it
// would have, and the program ends with a failure instead of a success, saying
// why once on standard error; a worse exit code stays as it was.
TEST_F(TerminalUpdate, OutputThatCannotBeWrittenFailsTheProgramNotTheRuns)
{
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        bool updates;  // the Base on COM7 is updated
    };
    const Case cases[] = {
        {{"--port", "7"}, 1, true},
        {{"--json", "--port", "7"}, 1, true},
        {{"--port", "7", "--port", "8"}, 1, true},  // COM8 fails: 1 already
        {{"list"}, 1, false},
        {{"list", "--json"}, 1, false},
        {{"check"}, 1, false},
        {{"--version"}, 1, false},
        {{"--help"}, 1, false},
        {{"list", "--help"}, 1, false},
        {{"--port", "COM0"}, 2, false},  // nothing on standard output: no word of it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.arguments));
        system = std::make_unique<MemoryTerminalSystem>();
        basesim::BaseModel& base = system->AddBase(7);
        system->AddEmptyPort(8);
        MemoryConsole full;
        full.failOut = "No space left on device";
        EXPECT_EQ(c.exitCode, Program(c.arguments, full));
        EXPECT_EQ(c.updates ? 1 : 0, base.CompletedUpdates());
        if (c.updates) {
            EXPECT_EQ(ExpectedImage(), base.Image());
        }
        const std::string said = "kv73-flash: standard output could not be written: No space left on device\n";
        EXPECT_EQ(c.exitCode == 2 ? 0u : 1u, CountOf(full.ErrText(), said)) << full.ErrText();
        EXPECT_EQ("", full.OutText());
    }
}

TEST_F(TerminalUpdate, MissingDescriptionFileStopsBeforeAnyPortIsOpened)
{
    system->AddBase(7);
    package.Remove(kDescriptionFileName);
    EXPECT_EQ(2, Program({"--port", "7"}));
    const std::string err = console.ErrText();
    EXPECT_NE(std::string::npos, err.find("Tarnel KV7.3 Base Update\n  Unable to open the firmware description file:"))
        << err;
    // The window's text, line by line after the caption.
    std::string indented;
    const std::string warning = DescriptionFileWarning(package.Dir() + kDescriptionFileName);
    for (size_t start = 0; start <= warning.size();) {
        const size_t end = warning.find('\n', start);
        indented += "  " + warning.substr(start, end == std::string::npos ? std::string::npos : end - start) + "\n";
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    EXPECT_NE(std::string::npos, err.find(indented)) << err;
    EXPECT_NE(std::string::npos, err.find("Nothing was sent to any Base."));
    EXPECT_EQ(0, system->Opens());
    EXPECT_TRUE(system->FoldersMade().empty());
    EXPECT_EQ(0, interrupts.starts);
}

TEST_F(TerminalUpdate, MissingFirmwareFileOrDirStopsWithExitCodeTwo)
{
    system->AddBase(7);
    EXPECT_EQ(2, Program({"--port", "7", "--dir", package.Dir() + "elsewhere"}));
    package.Remove(kFirmwareName);
    EXPECT_EQ(2, Program({"--port", "7"}));
    EXPECT_NE(std::string::npos, console.ErrText().find("Unable to open the firmware hex file:"));
    EXPECT_EQ(0, system->Opens());
}

// A port named on the command line that the system does not list.
TEST_F(TerminalUpdate, PortNotFoundFailsWithAHint)
{
    system->AddBase(3);
    EXPECT_EQ(1, Program({"--port", "COM8"}));
    EXPECT_NE(std::string::npos, console.ErrText().find("COM8: The port was not found among the serial ports."));
    EXPECT_EQ(0, system->Opens());
    ExpectFoldersRemovedEmpty(1);
}

// No folder for the page image: nothing is opened, yet every port named gets
// its start, the reason, its failed result and its summary row.
TEST_F(TerminalUpdate, NoFolderForThePageImageFailsEveryPortWithItsOutcome)
{
    system->AddBase(3);
    system->AddBase(5);
    system->failFolders = true;
    {
        SCOPED_TRACE("plain");
        EXPECT_EQ(1, Program({"-p", "3", "-p", "5"}));
        const std::string out = console.OutText();
        for (const char* port : {"COM3", "COM5"}) {
            EXPECT_NE(std::string::npos, out.find(std::string(port) + ": image-failed (")) << out;
            EXPECT_NE(std::string::npos, out.find(std::string("\n") + port + "  image-failed  -  ")) << out;
            EXPECT_NE(std::string::npos,
                      console.ErrText().find(std::string(port) + ": Unable to create the temporary firmware file.\n"
                                                                 "No room for a folder of its own.\n"))
                << console.ErrText();
        }
    }
    {
        SCOPED_TRACE("json");
        MemoryConsole fresh;
        EXPECT_EQ(1, Program({"-p", "3", "-p", "5", "--json"}, fresh));
        std::map<std::string, std::vector<std::string>> stages;  // port: its stages, in order
        for (const nlohmann::json& object : jsonlines::Parse(fresh.OutText())) {
            std::string stage = object["stage"].get<std::string>();
            if (stage == "result" || stage == "summary")
                stage += "=" + object["result"].get<std::string>();
            stages[object.value("port", "")].push_back(stage);
        }
        for (const char* port : {"COM3", "COM5"})
            EXPECT_EQ((std::vector<std::string>{"start", "notice", "result=image-failed", "summary=image-failed"}), stages[port])
                << port;
    }
    EXPECT_EQ(0, system->Opens());
}

// ---- several Bases at once, in real time ----

TEST_F(TerminalUpdate, ThreeBasesAtOnceOneFailing)
{
    system = std::make_unique<MemoryTerminalSystem>(MemoryTerminalSystem::Time::Real);
    basesim::BaseConfig refusing = MemoryTerminalSystem::Healthy(100);
    refusing.faults.refusePage = 1;
    refusing.faults.refuseCount = 5;
    basesim::BaseModel& com3 = system->AddBase(3, MemoryTerminalSystem::Healthy(100));
    basesim::BaseModel& com5 = system->AddBase(5, refusing);
    basesim::BaseModel& com7 = system->AddBase(7, MemoryTerminalSystem::Healthy(150));

    EXPECT_EQ(1, Program({"-p", "3", "-p", "COM5", "-p", "com7"}));
    const std::string out = console.OutText();
    const std::string summary = out.substr(out.rfind("\nPort  Result"));
    // The column is as wide as the longest result.
    EXPECT_NE(std::string::npos, summary.find("\nCOM3  updated       4/4  ")) << summary << console.ErrText();
    EXPECT_NE(std::string::npos, summary.find("\nCOM5  page-refused  1/4  ")) << summary;
    EXPECT_NE(std::string::npos, summary.find("\nCOM7  updated       4/4  ")) << summary;
    // The failure in one line; the box's advice and the maker's contact lines once, at the end.
    const std::string err = console.ErrText();
    EXPECT_NE(std::string::npos, err.find("COM5: page-refused (1 of 4 pages, ")) << err;
    EXPECT_NE(std::string::npos, err.find("): Invalid ready response from the Tarnel KV7.3 Base.\n")) << err;
    EXPECT_EQ(std::string::npos, err.find("Firmware update terminated.")) << err;
    EXPECT_EQ(1u, CountOf(err, "for support.\n")) << err;
    EXPECT_EQ(ExpectedImage(), com3.Image());
    EXPECT_EQ(ExpectedImage(), com7.Image());
    EXPECT_EQ(0, com5.CompletedUpdates());
    EXPECT_EQ(5, com5.Stats().framesReceived - 1) << "page 2 sent five times after page 1";
    for (int port : {3, 5, 7})
        EXPECT_FALSE(system->Line(port).open);
    ExpectFoldersRemovedEmpty(3);
}

// ---- Ctrl-C ----

using TerminalInterrupt = TerminalTest;

// Waiting for the reset, Ctrl-C is the window's "Cancel Update": the port is
// closed at once and the Base hears nothing more.
TEST_F(TerminalInterrupt, WhileWaitingForTheResetCancels)
{
    system->AddBase(7, MemoryTerminalSystem::Healthy(-1));  // nobody presses the reset button
    size_t sentAtCancel = 0;
    system->onWrite = [&](int port) {
        const std::vector<uint8_t> sent = system->SentTo(port);
        if (sentAtCancel == 0 && std::count(sent.begin(), sent.end(), 0xC0) == 3) {
            sentAtCancel = sent.size();
            EXPECT_TRUE(interrupts.Fire());
        }
    };
    EXPECT_EQ(130, Program({"--port", "7"}));
    ASSERT_NE(0u, sentAtCancel);
    EXPECT_EQ(sentAtCancel, system->SentTo(7).size()) << "nothing sent after the cancel";
    EXPECT_FALSE(system->Line(7).open);
    EXPECT_EQ(1, system->Line(7).opens);
    EXPECT_NE(std::string::npos, console.OutText().find("COM7: cancelled ("));
    EXPECT_NE(std::string::npos, console.OutText().find("\nCOM7  cancelled  "));
    EXPECT_EQ(std::string::npos, console.ErrText().find("Firmware Update Error")) << "a cancel is no failure box";
    ExpectFoldersRemovedEmpty(1);
}

// During the transfer one Ctrl-C only warns (a half-written Base does not
// work); a second one stops the transfer before its next page. A SIGTERM does
// the same, and a stopped run then ends the program with SIGTERM's own code.
TEST_F(TerminalInterrupt, DuringTheTransferOneWarnsAndTwoStop)
{
    const std::string warning =
        "COM7: The transfer goes on: a Base left half-written needs another update before it works again. "
        "Press Ctrl-C again to stop it anyway.\n";
    struct Case {
        int presses;
        StopRequest request;
        int exitCode;
    };
    for (const Case& c : {Case{1, StopRequest::Interrupt, 0}, Case{2, StopRequest::Interrupt, 130},
                          Case{1, StopRequest::Terminate, 0}, Case{2, StopRequest::Terminate, 143}}) {
        const int presses = c.presses;
        SCOPED_TRACE(std::to_string(presses) + (c.request == StopRequest::Terminate ? " SIGTERM" : " Ctrl-C"));
        system = std::make_unique<MemoryTerminalSystem>();
        MemoryConsole fresh;
        FakeInterrupts ctrlC;
        basesim::BaseModel& base = system->AddBase(7);
        size_t framesAtStop = 0;
        system->onWrite = [&](int) {
            if (framesAtStop == 0 && base.Stats().framesReceived == 2) {
                framesAtStop = 2;
                for (int i = 0; i < presses; ++i)
                    EXPECT_TRUE(ctrlC.Fire(c.request));
            }
        };
        TerminalParts parts{*system, fresh, ctrlC, clock, package.Dir(), "kv73-flash", true};
        EXPECT_EQ(c.exitCode, RunTerminalProgram({"--port", "7"}, parts));
        EXPECT_NE(std::string::npos, fresh.ErrText().find(warning)) << fresh.ErrText();
        if (presses == 1) {
            EXPECT_EQ(ExpectedImage(), base.Image());
            EXPECT_NE(std::string::npos, fresh.OutText().find("\nCOM7  updated     4/4  "));
        } else {
            EXPECT_EQ(0, base.CompletedUpdates());
            EXPECT_EQ(2, base.Stats().framesReceived) << "stopped before the next page";
            EXPECT_NE(std::string::npos, fresh.ErrText().find("COM7: stopped (2 of 4 pages, ")) << fresh.ErrText();
            EXPECT_NE(std::string::npos, fresh.ErrText().find("): Firmware update stopped on request.\n"))
                << fresh.ErrText();
            EXPECT_NE(std::string::npos, fresh.ErrText().find("for support.\n"));
            EXPECT_NE(std::string::npos, fresh.OutText().find("\nCOM7  stopped     ")) << fresh.OutText();
        }
        EXPECT_FALSE(system->Line(7).open);
        ExpectFoldersRemovedEmpty(1);
    }
}

// Ctrl-C before a port's run has begun: nothing is opened, and the program
// reports the interrupt, not a failure.
TEST_F(TerminalInterrupt, BeforeTheRunBeginsNothingIsOpened)
{
    system->AddBase(7);
    system->onMakeFolder = [&] { EXPECT_TRUE(interrupts.Fire()); };
    EXPECT_EQ(130, Program({"--port", "7"}));
    EXPECT_EQ(0, system->Opens());
    EXPECT_NE(std::string::npos, console.OutText().find("\nCOM7  -  ")) << console.OutText();
    ExpectFoldersRemovedEmpty(1);
}

// Output nobody reads (a terminal after Ctrl-S, a pipe whose reader paused) stalls
// no transfer and hides no Ctrl-C: one Base is updated and the other's wait is
// cancelled while the console is still held; what was held comes out after.
TEST_F(TerminalInterrupt, ABlockedConsoleStallsNoTransferAndHidesNoCtrlC)
{
    basesim::BaseModel& healthy = system->AddBase(7);
    system->AddBase(8, MemoryTerminalSystem::Healthy(-1));  // nobody presses its reset button
    console.Hold();
    std::future<int> program = ProgramInTheBackground({"--port", "7", "--port", "8"});
    // The Bases are looked at while the runs' threads drive them.
    auto waitFor = [this](const std::function<bool()>& done) {
        for (int i = 0; i < 30000 && !system->Watch(done); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return system->Watch(done);
    };
    ASSERT_TRUE(waitFor([&] { return healthy.CompletedUpdates() == 1; })) << "the transfer stalled";
    EXPECT_EQ(ExpectedImage(), system->Watch([&] { return healthy.Image(); }));
    ASSERT_TRUE(waitFor([&] {
        const std::vector<uint8_t> sent = system->SentTo(8);
        return std::count(sent.begin(), sent.end(), 0xC0) >= 3;
    }));
    ASSERT_TRUE(interrupts.Fire()) << "Ctrl-C not taken";
    ASSERT_TRUE(waitFor([&] { return !system->Line(8).open; })) << "the cancel waited for the console";
    EXPECT_GT(console.BlockedWrites(), 0);
    EXPECT_EQ(std::future_status::timeout, program.wait_for(std::chrono::milliseconds(0)))
        << "the summary is still to be written";

    console.Release();
    EXPECT_EQ(130, program.get());
    EXPECT_NE(std::string::npos, console.OutText().find("\nCOM7  updated  ")) << console.OutText();
    EXPECT_NE(std::string::npos, console.OutText().find("\nCOM8  cancelled  ")) << console.OutText();
    EXPECT_NE(std::string::npos, console.OutText().find("COM7: Firmware Update Complete\n"));
}

// Ctrl-Cs at any moment of a run that waits for a reset which never comes end
// the program, on real threads and the real timer: the request, the wait's wake
// and the run's own steps may come in any order.
TEST_F(TerminalInterrupt, CtrlCAtAnyMomentEndsAWaitingRun)
{
    std::mt19937 random(20261216);
    for (int trial = 0; trial < 12; ++trial) {
        SCOPED_TRACE(trial);
        system = std::make_unique<MemoryTerminalSystem>(MemoryTerminalSystem::Time::Real);
        system->AddBase(7, MemoryTerminalSystem::Healthy(-1));
        MemoryConsole fresh;
        FakeInterrupts ctrlC;
        TerminalParts parts{*system, fresh, ctrlC, clock, package.Dir(), "kv73-flash", true};
        std::future<int> program =
            std::async(std::launch::async, [&] { return RunTerminalProgram({"--port", "7"}, parts); });
        while (ctrlC.starts == 0 && program.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        }
        const int presses = 1 + int(random() % 3);
        for (int i = 0; i < presses; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 150000));
            ctrlC.Fire();
        }
        ASSERT_EQ(std::future_status::ready, program.wait_for(std::chrono::seconds(20)))
            << "still running after " << presses << " Ctrl-C\n" << fresh.OutText() << fresh.ErrText();
        EXPECT_EQ(130, program.get()) << fresh.OutText();
        EXPECT_FALSE(system->Line(7).open);
    }
}

// Output that does not move (a terminal held with Ctrl-S, a pipe nobody reads)
// must not hold back a Ctrl-C: the session tells the runs before it writes
// anything, and holds its own lock over neither. Here COM3 is transferring (the
// Ctrl-C only warns there) and COM5 waits for a reset (it is cancelled at once).
TEST_F(TerminalInterrupt, OutputThatDoesNotMoveDoesNotHoldBackACtrlC)
{
    // The console, with a gate that holds every write while it is closed.
    class HeldConsole final : public IConsole {
    public:
        void Out(const std::string& text) override { Pass(), inner.Out(text); }
        void Err(const std::string& text) override { Pass(), inner.Err(text); }
        bool OutIsTerminal() override { return false; }
        bool InIsTerminal() override { return false; }
        int Columns() override { return 80; }
        std::shared_ptr<ILineSource> Input() override { return inner.Input(); }
        bool SetInputEcho(bool) override { return false; }
        void Hold(bool held)
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Held = held;
            m_Changed.notify_all();
        }
        MemoryConsole inner;

    private:
        void Pass()
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            m_Changed.wait(lock, [this] { return !m_Held; });
        }
        std::mutex m_Mutex;
        std::condition_variable m_Changed;
        bool m_Held = false;
    };
    HeldConsole console;
    basesim::BaseModel& com3 = system->AddBase(3);
    system->AddBase(5, MemoryTerminalSystem::Healthy(-1));
    std::future<bool> delivery;  // COM3's thread's until the program has ended
    std::atomic<bool> delivering{false};
    system->onWrite = [&](int port) {
        if (port == 3 && !delivery.valid() && com3.Stats().framesReceived == 2) {
            console.Hold(true);
            delivery = std::async(std::launch::async, [&] { return interrupts.Fire(); });
            delivering = true;
            // COM3's transfer goes on once the Ctrl-C has been dealt with, however
            // fast its virtual time runs; a delivery held by the output would show
            // here as a timeout, and COM3 then ends before the warning.
            delivery.wait_for(std::chrono::seconds(10));
        }
    };
    TerminalParts parts{*system, console, interrupts, clock, package.Dir(), "kv73-flash", true};
    std::future<int> program =
        std::async(std::launch::async, [&] { return RunTerminalProgram({"-p", "3", "-p", "5"}, parts); });
    bool cancelled = false;
    for (int i = 0; i < 1000 && !cancelled; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        cancelled = delivering && system->Watch([&] { return !system->Line(5).open; });
    }
    EXPECT_TRUE(cancelled) << "COM5 still waits for its reset while the output is held";
    console.Hold(false);
    ASSERT_EQ(std::future_status::ready, program.wait_for(std::chrono::seconds(20)));
    EXPECT_EQ(130, program.get());
    EXPECT_TRUE(delivery.get());
    EXPECT_EQ(1, com3.CompletedUpdates()) << "one Ctrl-C leaves a transfer going";
    const std::string out = console.inner.OutText();
    EXPECT_NE(std::string::npos, out.find("\nCOM5  cancelled  ")) << out;
    EXPECT_NE(std::string::npos, console.inner.ErrText().find("COM3: The transfer goes on"));
}

// A time limit on the reset ends the wait as a cancel does, and counts as a failure.
TEST_F(TerminalInterrupt, ResetTimeoutGivesUpLikeACancel)
{
    system->AddBase(7, MemoryTerminalSystem::Healthy(-1));
    EXPECT_EQ(1, Program({"--port", "7", "--reset-timeout", "4"}));
    const std::vector<uint8_t> sent = system->SentTo(7);
    const auto polls = std::count(sent.begin(), sent.end(), 0xC0);
    EXPECT_GE(polls, 7);
    EXPECT_LE(polls, 9) << "one poll a tick for four seconds";
    EXPECT_FALSE(system->Line(7).open);
    EXPECT_NE(std::string::npos, console.ErrText().find("COM7: No reset within 0:04 (--reset-timeout sets the time)"));
    EXPECT_NE(std::string::npos, console.OutText().find("\nCOM7  timed-out  "));
    ExpectFoldersRemovedEmpty(1);
}

// --all with nobody at the terminal gives up on a reset after 120 s, so that a
// port with no Base behind it cannot keep the program running for ever; on a
// terminal, for ports given by name, or with --reset-timeout the wait is as asked.
TEST_F(TerminalInterrupt, UnattendedAllGivesUpOnTheResetAfterTwoMinutes)
{
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        bool inIsTerminal;
        int code;           // 1: timed out; 130: still waiting at the Ctrl-C
        long firstPolls;    // the polls sent, one a tick of 500 ms
        long lastPolls;
    };
    constexpr long kCtrlCAtPoll = 560;  // four and a half minutes and more
    const Case cases[] = {
        {"--all, input not a terminal", {"--all"}, false, 1, 235, 245},
        {"--all on a terminal", {"--all"}, true, 130, kCtrlCAtPoll, kCtrlCAtPoll},
        {"a port given, input not a terminal", {"-p", "3"}, false, 130, kCtrlCAtPoll, kCtrlCAtPoll},
        {"--all with --reset-timeout", {"--all", "--reset-timeout", "200"}, false, 1, 395, 405},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        system = std::make_unique<MemoryTerminalSystem>();
        system->AddBase(3, MemoryTerminalSystem::Healthy(-1));  // nobody presses the reset button
        MemoryConsole fresh;
        fresh.inIsTerminal = c.inIsTerminal;
        FakeInterrupts ctrlC;
        bool fired = false;
        system->onWrite = [&](int port) {
            const std::vector<uint8_t> sent = system->SentTo(port);
            if (!fired && std::count(sent.begin(), sent.end(), 0xC0) == kCtrlCAtPoll) {
                fired = true;
                EXPECT_TRUE(ctrlC.Fire());
            }
        };
        TerminalParts parts{*system, fresh, ctrlC, clock, package.Dir(), "kv73-flash", true};
        EXPECT_EQ(c.code, RunTerminalProgram(c.arguments, parts)) << fresh.OutText() << fresh.ErrText();
        const std::vector<uint8_t> sent = system->SentTo(3);
        const long polls = long(std::count(sent.begin(), sent.end(), 0xC0));
        EXPECT_GE(polls, c.firstPolls);
        EXPECT_LE(polls, c.lastPolls);
        EXPECT_FALSE(system->Line(3).open);
    }
}

// ---- the workshop loop ----

// `--repeat -p 7` on `system`, the next Base looked for every 5 ms, until the loop
// has waited for a next Base twice; then Ctrl-C. The program's exit code.
int RepeatUntilItWaitedTwice(MemoryTerminalSystem& system, MemoryConsole& console, IClock& clock,
                             const std::string& packageDir)
{
    FakeInterrupts ctrlC;
    TerminalOptions options;
    EXPECT_TRUE(ParseCommandLine({"--repeat", "--port", "7"}, "kv73-flash", true, options).proceed);
    FlashSession::Settings settings;
    settings.nextBasePollMs = 5;
    settings.timeOfDay = [](int64_t) { return std::string("14:02:31"); };
    FlashSession session(system, console, ctrlC, clock, settings);
    auto run = std::async(std::launch::async, [&] { return session.Run(options, packageDir); });
    EXPECT_TRUE(console.WaitUntil([](const std::string& out, const std::string&) {
        return CountOf(out, "COM7: waiting for the next Base") == 2;
    })) << console.OutText() << console.ErrText();
    EXPECT_TRUE(ctrlC.Fire());
    return run.get();
}

// Bases one after another on one port: each one unplugged and the next plugged
// in starts the next update; Ctrl-C while waiting ends the loop with the tally.
TEST_F(TerminalUpdate, RepeatUpdatesTheNextBaseUntilInterrupted)
{
    struct Case {
        const char* name;
        basesim::VersionFault second;
        int exitCode;
        const char* row;
    };
    const Case cases[] = {
        {"second boot loader answers a NUL first", basesim::VersionFault::NulFirst, 0, "\nCOM7  2 updated\n"},
        {"second boot loader has the wrong version", basesim::VersionFault::Wrong, 1,
         "\nCOM7  1 updated, 1 wrong-boot-loader\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        system = std::make_unique<MemoryTerminalSystem>();
        MemoryConsole fresh;
        system->AddBase(7);
        basesim::BaseConfig second = MemoryTerminalSystem::Healthy();
        second.faults.version = c.second;
        system->QueueNextBase(7, second);
        const int code = RepeatUntilItWaitedTwice(*system, fresh, clock, package.Dir());
        EXPECT_EQ(c.exitCode, code);
        const std::string out = fresh.OutText();
        const int failed = c.exitCode == 0 ? 0 : 1;
        EXPECT_NE(std::string::npos,
                  out.find("COM7: waiting for the next Base (so far: 1 updated, 0 failed)\n"));
        EXPECT_NE(std::string::npos, out.find("COM7: waiting for the next Base (so far: " +
                                              std::to_string(2 - failed) + " updated, " + std::to_string(failed) +
                                              " failed)\n"));
        // A numbered line for each Base, and the table's tally of them all.
        EXPECT_EQ(0u, out.find("using COM7 (--port)\nAfter each Base:")) << out;
        EXPECT_NE(std::string::npos, out.find("\n#1 14:02:31 COM7 updated KV7.3 Base 4.12 (4 pages, ")) << out;
        EXPECT_NE(std::string::npos, (out + fresh.ErrText())
                                         .find(failed ? "#2 14:02:31 COM7 wrong-boot-loader (" : "#2 14:02:31 COM7 updated"))
            << out << fresh.ErrText();
        EXPECT_EQ(std::string::npos, out.find('\a')) << "a bell only on a terminal";
        const std::string summary = out.substr(out.rfind("\nPort  Bases\n"));
        EXPECT_EQ(summary.size(), summary.find(c.row) + std::string(c.row).size()) << summary;
        ASSERT_EQ(2u, system->BaseCount(7));
        EXPECT_EQ(ExpectedImage(), system->Base(7, 0).Image());
        EXPECT_EQ(c.exitCode == 0 ? 1 : 0, system->Base(7, 1).CompletedUpdates());
        ExpectFoldersRemovedEmpty(2);
    }
}

// A Base pulled while it waits for its reset ends that run at once as
// device-gone, with a line on what became of it; the loop then takes the next
// Base as after any unplug.
TEST_F(TerminalUpdate, RepeatGoesOnAfterABasePulledDuringTheResetWait)
{
    basesim::BaseConfig neverReset = MemoryTerminalSystem::Healthy();
    neverReset.resetDelayMs = -1;
    system->AddBase(7, neverReset);
    system->Line(7).pullAfterPolls = 3;
    system->QueueNextBase(7, MemoryTerminalSystem::Healthy());
    MemoryConsole fresh;
    EXPECT_EQ(1, RepeatUntilItWaitedTwice(*system, fresh, clock, package.Dir()));
    const std::string out = fresh.OutText();
    const std::string err = fresh.ErrText();
    EXPECT_NE(std::string::npos, (out + err).find("#1 14:02:31 COM7 device-gone (")) << out << err;
    EXPECT_NE(std::string::npos,
              err.find("COM7: The port's device went away while the run waited for the Reset button (unplugged?). "
                       "No firmware was sent, so the Base's firmware is unchanged.\n"))
        << err;
    EXPECT_NE(std::string::npos, out.find("\n#2 14:02:31 COM7 updated KV7.3 Base 4.12 (4 pages, ")) << out;
    EXPECT_NE(std::string::npos, out.find("\nCOM7  1 updated, 1 device-gone\n")) << out;
    EXPECT_FALSE(system->Line(7, 0).open) << "the pulled Base's port was let go";
    EXPECT_EQ(0u, system->Base(7, 0).Image().size()) << "nothing reached the pulled Base";
    EXPECT_EQ(ExpectedImage(), system->Base(7, 1).Image());
}

// A Base that comes with an adapter of its own shows as a port of its own: the
// loop leaves it alone, and says once which port came up and how to update it,
// instead of waiting in silence with a Base connected.
TEST_F(TerminalUpdate, RepeatNamesAPortThatComesUpWhileItsOwnIsEmpty)
{
    system->AddBase(7);
    system->PullOutForGood(7);
    MemoryConsole fresh;
    FakeInterrupts ctrlC;
    TerminalOptions options;
    ASSERT_TRUE(ParseCommandLine({"--repeat", "--port", "7"}, "kv73-flash", true, options).proceed);
    FlashSession::Settings settings;
    settings.nextBasePollMs = 5;
    FlashSession session(*system, fresh, ctrlC, clock, settings);
    auto run = std::async(std::launch::async, [&] { return session.Run(options, package.Dir()); });
    // Every wait here ends in the Ctrl-C, so that a failed one cannot leave the loop running.
    EXPECT_TRUE(fresh.WaitUntil([](const std::string& out, const std::string&) {
        return CountOf(out, "COM7: waiting for the next Base") == 1;
    })) << fresh.OutText() << fresh.ErrText();
    system->AddBase(8);
    const std::string notice = "COM7: COM8 has come up while COM7 waits for its next Base. It is another device, which "
                               "keeps a COM number of its own, so this loop does not take it; update it with --port "
                               "COM8.\n";
    EXPECT_TRUE(fresh.WaitUntil([&](const std::string& out, const std::string& err) {
        return CountOf(out + err, "has come up") >= 1;
    })) << fresh.OutText() << fresh.ErrText();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // more looks, no more notices
    EXPECT_TRUE(ctrlC.Fire());
    EXPECT_EQ(0, run.get());
    const std::string both = fresh.OutText() + fresh.ErrText();
    EXPECT_EQ(1u, CountOf(both, notice)) << both;
    EXPECT_EQ(0, system->Line(8).opens) << "the other port is left alone";
}

// ---- the output forms ----

// With one port on a terminal, Enter starts the next Base without a replug. The
// Enter reader blocks on standard input past the program's end: it owns its
// line source, and the console going (as main ends) leaves it nothing to touch.
TEST_F(TerminalUpdate, EnterStartsTheNextBaseAndItsReaderOutlivesTheConsole)
{
    basesim::BaseModel& base = system->AddBase(7);
    auto terminal = std::make_unique<MemoryConsole>();
    terminal->inIsTerminal = true;
    const std::shared_ptr<TypedLines> typed = terminal->Lines();
    FakeInterrupts ctrlC;
    TerminalParts parts{*system, *terminal, ctrlC, clock, package.Dir(), "kv73-flash", true};
    std::future<int> program =
        std::async(std::launch::async, [&] { return RunTerminalProgram({"--repeat", "-p", "7"}, parts); });
    auto waits = [](size_t count) {
        return [count](const std::string& out, const std::string&) {
            return CountOf(out, "waiting for the next Base") == count;
        };
    };
    ASSERT_TRUE(terminal->WaitUntil(waits(1))) << terminal->OutText() << terminal->ErrText();
    typed->Type("");
    ASSERT_TRUE(terminal->WaitUntil(waits(2))) << terminal->OutText();
    EXPECT_TRUE(ctrlC.Fire());
    EXPECT_EQ(0, program.get()) << "Ctrl-C between Bases ends the loop with its tally";
    EXPECT_EQ(2, base.CompletedUpdates());
    EXPECT_TRUE(terminal->echo) << "typing shows again once the loop is over";
    EXPECT_EQ(2, terminal->echoChanges) << "off while the loop waited for Enter";
    terminal.reset();
    typed->Type("");  // read by nobody but the reader, which now finds no session
    typed->End();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST_F(TerminalUpdate, JsonPutsOneObjectPerLineOnStandardOutputAndNothingElse)
{
    basesim::BaseConfig slow = MemoryTerminalSystem::Healthy();
    slow.faults.refusePage = 2;
    slow.faults.refuseCount = 2;
    system->AddBase(7, slow);
    EXPECT_EQ(0, Program({"--json", "--port", "7"}));
    const std::vector<nlohmann::json> objects = jsonlines::Parse(console.OutText());
    ASSERT_FALSE(objects.empty());
    int page = 0;
    std::vector<std::string> stages;
    for (const nlohmann::json& object : objects) {
        SCOPED_TRACE(object.dump());
        EXPECT_EQ(1, object["schema"]);
        for (const auto& [key, value] : object.items())
            EXPECT_FALSE(value.is_null() || value == "") << key << ": a key with no value is left out";
        const std::string stageName = object["stage"];
        if (stageName == "notice") {
            EXPECT_EQ("port-option", object["reason"]) << "why COM7 is used, typed";
            continue;
        }
        EXPECT_EQ("COM7", object["port"]);
        if (stages.empty() || stages.back() != stageName)
            stages.push_back(stageName);
        if (stageName == "page") {
            EXPECT_EQ(page + 1, object["page"].get<int>());
            EXPECT_EQ(4, object["pages"].get<int>());
            page = object["page"];
        }
    }
    EXPECT_EQ(4, page);
    const std::vector<std::string> order = {"start", "wake-up", "reset", "transfer", "page", "message", "result",
                                            "summary"};
    EXPECT_EQ(order, stages);
    const std::string success = "The Tarnel KV7.3 Base firmware has been successfully updated.";
    const nlohmann::json& box = objects[objects.size() - 3];
    EXPECT_EQ(success, box["message"]) << "without the blanks that pad the window's line";
    EXPECT_EQ(false, box["failure"]);
    const nlohmann::json& result = objects[objects.size() - 2];
    EXPECT_EQ("updated", result["result"]);
    EXPECT_EQ(success, result["message"]);
    EXPECT_EQ("Firmware Update Complete", result["caption"]);
    const nlohmann::json& summary = objects.back();
    EXPECT_EQ("updated", summary["result"]);
    EXPECT_EQ(4, summary["page"].get<int>());
    EXPECT_EQ(1, summary["updated"].get<int>());
    EXPECT_EQ("", console.ErrText());
}

// A failure's box goes to standard error as the window's text, and its result
// line carries the outcome with the box's words.
TEST_F(TerminalUpdate, JsonFailureGoesToStandardErrorToo)
{
    basesim::BaseConfig silent = MemoryTerminalSystem::Healthy();
    silent.faults.silentAfterPage = 1;
    system->AddBase(7, silent);
    EXPECT_EQ(1, Program({"--json", "--port", "7"}));
    const std::vector<nlohmann::json> objects = jsonlines::Parse(console.OutText());
    ASSERT_GE(objects.size(), 2u);
    const nlohmann::json& result = objects[objects.size() - 2];
    EXPECT_EQ("result", result["stage"]);
    EXPECT_EQ("no-answer", result["result"]);
    EXPECT_EQ("Firmware Update Error", result["caption"]);
    EXPECT_EQ(0u, result["message"].get<std::string>().find("No response from the Tarnel KV7.3 Base.\n"))
        << result["message"];
    EXPECT_EQ(2, result["page"]) << "the pages the Base accepted";
    EXPECT_NE(std::string::npos, console.ErrText().find("COM7: Firmware Update Error\n  No response from the "
                                                        "Tarnel KV7.3 Base.\n"));
}

// Every session ends with its summary, in JSON and in the closing table alike:
// one per port, or, when the session stops before any port's run, one of no port
// that says why.
TEST_F(TerminalUpdate, EverySessionClosesWithItsSummary)
{
    struct Case {
        const char* what;
        std::function<void()> setUp;  // on a fresh system
        std::vector<std::string> arguments;
        int exitCode;
        std::vector<std::string> summary;  // "port=result" of each summary line, in order ("=..." for no port)
        const char* row;                   // in the closing table
    };
    const Case cases[] = {
        {"updated", [this] { system->AddBase(7); }, {"-p", "7"}, 0, {"COM7=updated"},
         "\nCOM7  updated     4/4        "},
        {"no answer", [this] {
             basesim::BaseConfig silent = MemoryTerminalSystem::Healthy();
             silent.faults.silentAfterPage = 1;
             system->AddBase(7, silent);
         }, {"-p", "7"}, 1, {"COM7=no-answer"}, "\nCOM7  no-answer   2/4        "},
        {"a port that is not there", [this] { system->AddBase(3); }, {"-p", "8"}, 1,
         {"COM8=port-not-found"}, "\nCOM8  port-not-found  -          "},
        {"no description file", [this] {
             system->AddBase(7);
             package.Remove(kDescriptionFileName);
         }, {"-p", "7"}, 2, {"=package-invalid"}, "\n-     package-invalid  -          0:00\n"},
        {"no firmware file", [this] {
             system->AddBase(7);
             package.Remove(kFirmwareName);
         }, {"--all"}, 2, {"=package-invalid"}, "\n-     package-invalid  -          0:00\n"},
        {"no port installed", [] {}, {}, 1, {"=port-not-found"},
         "\n-     port-not-found  -          0:00\n"},
        {"no way to number the ports", [this] { system->portsProblem = "No port map."; }, {"--all"}, 1,
         {"=port-not-found"}, "\n-     port-not-found  -          0:00\n"},
        {"several ports and none chosen", [this] {
             system->AddBase(3);
             system->AddBase(7);
         }, {"--repeat"}, 2, {"=port-not-found"}, "\nPort  Bases\n-     port-not-found\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool json : {true, false}) {
            system = std::make_unique<MemoryTerminalSystem>();
            UsePackage(3 * 256 + 40);
            c.setUp();
            MemoryConsole fresh;
            std::vector<std::string> arguments = c.arguments;
            if (json)
                arguments.push_back("--json");
            EXPECT_EQ(c.exitCode, Program(arguments, fresh)) << fresh.ErrText();
            if (!json) {
                EXPECT_NE(std::string::npos, fresh.OutText().find(c.row)) << fresh.OutText();
                continue;
            }
            std::vector<std::string> summary;
            bool summaryLast = true;  // nothing comes after the summary
            for (const nlohmann::json& object : jsonlines::Parse(fresh.OutText())) {
                if (object["stage"] == "summary")
                    summary.push_back(object.value("port", "") + "=" + object.value("result", "-"));
                else
                    summaryLast = summary.empty();
            }
            EXPECT_EQ(c.summary, summary) << fresh.OutText();
            EXPECT_TRUE(summaryLast) << fresh.OutText();
        }
    }
}

// With --repeat, each Base's end is followed by "next" with the tally so far,
// and the summary gives the whole loop's.
TEST_F(TerminalUpdate, JsonRepeatTalliesEachBaseAndTheLoop)
{
    system->AddBase(7);
    system->QueueNextBase(7, MemoryTerminalSystem::Healthy());
    TerminalOptions options;
    ASSERT_TRUE(ParseCommandLine({"--repeat", "--json", "--port", "7"}, "kv73-flash", true, options).proceed);
    FlashSession::Settings settings;
    settings.nextBasePollMs = 5;
    FlashSession session(*system, console, interrupts, clock, settings);
    auto run = std::async(std::launch::async, [&] { return session.Run(options, package.Dir()); });
    ASSERT_TRUE(console.WaitUntil([](const std::string& out, const std::string&) {
        return CountOf(out, "\"stage\":\"next\"") == 2;
    })) << console.OutText();
    EXPECT_TRUE(interrupts.Fire());
    EXPECT_EQ(0, run.get());
    std::vector<std::string> tallies;
    for (const nlohmann::json& object : jsonlines::Parse(console.OutText()))
        if (object["stage"] == "next" || object["stage"] == "summary")
            tallies.push_back(object["stage"].get<std::string>() + " " + std::to_string(object["updated"].get<int>()) +
                              "/" + std::to_string(object["failed"].get<int>()));
    EXPECT_EQ((std::vector<std::string>{"next 1/0", "next 2/0", "summary 2/0"}), tallies);
}

// Plain output (a log, a pipe): a line at each stage and every tenth of the
// pages, no escape sequences.
TEST_F(TerminalUpdate, PlainOutputHasALinePerStageAndPerTenthOfThePages)
{
    UsePackage(24 * 256 + 1);  // 25 pages
    system->AddBase(7);
    EXPECT_EQ(0, Program({"--port", "7"}));
    const std::string out = console.OutText();
    std::string expected = "using COM7 (--port)\n"
                           "COM7: starting\n"
                           "COM7: opening the port, asking the Base to start its boot loader\n"
                           "COM7: Press & release the Tarnel Base Reset button to start update.\n"
                           "COM7: Boot loader version  =  TN-BA73-1.00\n";
    for (int tenth = 0; tenth < 10; ++tenth) {
        const int first = (tenth * 25 + 9) / 10 + 1;  // the first page of this tenth
        expected += "COM7: page " + std::to_string(first) + " of 25 (" + std::to_string((first - 1) * 100 / 25) +
                    "% sent)\n";
    }
    expected += "COM7: Firmware Update Complete\n";
    EXPECT_EQ(expected, out.substr(0, expected.size()));
    EXPECT_NE(std::string::npos, out.find("COM7: updated (25 of 25 pages, "));
    EXPECT_EQ(std::string::npos, out.find('\x1b'));
    EXPECT_EQ(std::string::npos, console.ErrText().find('\x1b'));
    EXPECT_EQ(std::string::npos, out.find('\r'));
}

// What -q, -v, --no-remember, --no-bell and --repeat change, and the long
// failure boxes said in one line with the maker's contact lines once. A loop
// (--repeat) ends with Ctrl-C after its first Base.
TEST_F(TerminalUpdate, OutputOptionsChangeOnlyWhatTheyName)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool terminal;  // standard output and input are a terminal
        std::vector<int> failing;  // ports whose Base goes silent after page 1 (else one healthy Base on 7)
        std::vector<std::string> inOut;   // each found on standard output
        std::vector<std::string> notInOut;
        std::vector<std::string> inErr;
        int remembered;  // the window's remembered port afterwards
        int bells;
    };
    const std::string contact = maker::SupportContact();
    const Case cases[] = {
        {"-q: the outcome and the table", {"-q", "-p", "7"}, false, {},
         {"COM7: updated (4 of 4 pages, ", "\nPort  Result"},
         {"using", "starting", "page 1", "Firmware Update Complete"}, {}, 7, 0},
        {"-q on a terminal: no live lines either", {"-q", "-p", "7"}, true, {},
         {"COM7: updated (4 of 4 pages, "}, {"\x1b", "starting"}, {}, 7, 0},
        {"-v: every stage with its time since the start", {"-v", "-p", "7"}, false, {},
         {"COM7: +0.0 s starting\n", " s Boot loader version  =  TN-BA73-1.00\n", " s page 1 of 4 (0% sent)\n"}, {},
         {}, 7, 0},
        {"-v on a terminal: the stages above the live lines", {"-v", "-p", "7"}, true, {},
         {"COM7: +0.0 s starting\n", " s Boot loader version  =  TN-BA73-1.00\n", "\x1b[2K"}, {}, {}, 7, 0},
        {"--no-remember leaves the remembered port", {"--no-remember", "-p", "7"}, false, {}, {"COM7: updated"}, {}, {},
         9, 0},
        {"the remembered port, said", {}, false, {}, {"using COM9, remembered from the last update\n"}, {}, {}, 9, 0},
        {"two failures: one line each, the contact lines once", {"-p", "3", "-p", "5"}, false, {3, 5}, {},
         {"Firmware update terminated."},
         {"COM3: no-answer (", "COM5: no-answer (",
          "): No response from the Tarnel KV7.3 Base.\n", "\n" + contact}, 9, 0},
        {"--repeat on a terminal rings with each outcome", {"--repeat", "-p", "7"}, true, {},
         {"#1 14:02:31 COM7 updated KV7.3 Base 4.12 (4 pages, ", "\nPort  Bases\nCOM7  1 updated\n"}, {}, {}, 7, 1},
        {"--no-bell", {"--repeat", "--no-bell", "-p", "7"}, true, {}, {"#1 14:02:31 COM7 updated"},
         {"Firmware Update Complete"}, {}, 7, 0},
        {"-q --repeat: the numbered line alone", {"-q", "--repeat", "-p", "7"}, false, {},
         {"#1 14:02:31 COM7 updated KV7.3 Base 4.12 (4 pages, "}, {"waiting for the next Base", "After each"}, {}, 7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        system = std::make_unique<MemoryTerminalSystem>();
        system->storedSettings.values["Settings\\ComPort"] = 9;
        if (c.failing.empty()) {
            system->AddBase(c.arguments.empty() ? 9 : 7);
        } else {
            for (int port : c.failing) {
                basesim::BaseConfig silent = MemoryTerminalSystem::Healthy();
                silent.faults.silentAfterPage = 1;
                system->AddBase(port, silent);
            }
        }
        MemoryConsole fresh;
        fresh.outIsTerminal = c.terminal;
        fresh.inIsTerminal = c.terminal;
        FakeInterrupts ctrlC;
        TerminalOptions options;
        ASSERT_TRUE(ParseCommandLine(c.arguments, "kv73-flash", true, options).proceed);
        FlashSession::Settings settings;
        settings.nextBasePollMs = 5;
        settings.timeOfDay = [](int64_t) { return std::string("14:02:31"); };
        FlashSession session(*system, fresh, ctrlC, clock, settings);
        auto run = std::async(std::launch::async, [&] { return session.Run(options, package.Dir()); });
        if (options.repeat) {
            ASSERT_TRUE(fresh.WaitUntil([](const std::string& out, const std::string&) {
                return out.find("#1 ") != std::string::npos;
            })) << fresh.OutText();
            EXPECT_TRUE(ctrlC.Fire());
        }
        EXPECT_EQ(c.failing.empty() ? 0 : 1, run.get()) << fresh.OutText() << fresh.ErrText();
        const std::string out = fresh.OutText();
        const std::string err = fresh.ErrText();
        for (const std::string& text : c.inOut)
            EXPECT_NE(std::string::npos, out.find(text)) << text << " in\n" << out;
        for (const std::string& text : c.notInOut)
            EXPECT_EQ(std::string::npos, (out + err).find(text)) << text << " in\n" << out << err;
        for (const std::string& text : c.inErr)
            EXPECT_NE(std::string::npos, err.find(text)) << text << " in\n" << err;
        EXPECT_LE(CountOf(err, contact), 1u) << err;
        EXPECT_EQ(c.remembered, system->storedSettings.values["Settings\\ComPort"]);
        EXPECT_EQ(size_t(c.bells), CountOf(out, "\a"));
        EXPECT_TRUE(fresh.echo);
        fresh.EndInput();
    }
}

// The long boxes stay whole in the JSON lines: a script gets the window's words.
TEST_F(TerminalUpdate, JsonKeepsTheWholeBoxOfAFailure)
{
    basesim::BaseConfig silent = MemoryTerminalSystem::Healthy();
    silent.faults.silentAfterPage = 1;
    system->AddBase(7, silent);
    EXPECT_EQ(1, Program({"-q", "--json", "--port", "7"}));
    const std::vector<nlohmann::json> objects = jsonlines::Parse(console.OutText());
    ASSERT_GE(objects.size(), 2u);
    const nlohmann::json& result = objects[objects.size() - 2];
    ASSERT_EQ("result", result["stage"]);
    const std::string message = result["message"];
    EXPECT_NE(std::string::npos, message.find("Firmware update terminated.")) << message;
    EXPECT_NE(std::string::npos, message.find(jsonline::Unpadded(maker::SupportContact()))) << message;
}

// ---- the history, and the package checked without a Base ----

// Hands --log's lines to a store the test keeps.
class LogStore final : public IHistoryStore {
public:
    explicit LogStore(MemoryHistoryStore& inner) : m_Inner(inner) {}
    bool Append(const std::string& line, std::string& error) override { return m_Inner.Append(line, error); }
    bool ReadLines(const std::function<void(const std::string& line)>& each, std::string& error) override
    {
        return m_Inner.ReadLines(each, error);
    }
    std::string Location() override { return "memory:log"; }

private:
    MemoryHistoryStore& m_Inner;
};

class TerminalHistoryTest : public TerminalTest {
protected:
    int Recorded(const std::vector<std::string>& arguments, IConsole& to,
                 std::function<int64_t()> utcNow = SystemUtcMs)
    {
        TerminalParts parts{*system, to, interrupts, clock, package.Dir(), "kv73-flash", true};
        parts.history = &history;
        parts.utcNow = std::move(utcNow);
        return RunTerminalProgram(arguments, parts);
    }
    int Recorded(const std::vector<std::string>& arguments) { return Recorded(arguments, console); }

    // The records, by port.
    std::map<std::string, nlohmann::json> RecordsByPort()
    {
        std::map<std::string, nlohmann::json> records;
        for (const std::string& line : store.Lines()) {
            const nlohmann::json record = nlohmann::json::parse(line);
            EXPECT_EQ(0u, records.count(record["port"])) << "two records for " << record["port"];
            records[record["port"]] = record;
        }
        return records;
    }

    MemoryHistoryStore store;
    MemoryHistoryStore log;
    FakeSha256 sha256;
    std::vector<std::string> logsOpened;
    TerminalHistory history{store, sha256,
                            [this](const std::string& path) {
                                logsOpened.push_back(path);
                                return std::make_unique<LogStore>(log);
                            },
                            [](int port) {
                                PortFacts facts;
                                facts.device = "/dev/ttyUSB" + std::to_string(port);
                                return facts;
                            },
                            [](const std::string& path) {
                                // The adapter SN3's by-id link, plugged in as ttyUSB3.
                                return path == "/dev/serial/by-id/usb-SN3" ? std::string("/dev/ttyUSB3")
                                                                            : std::string();
                            }};
};

// Each port's run is recorded from its own thread: one full line each, the
// outcome as the summary has it, and --log gets the same lines.
TEST_F(TerminalHistoryTest, EachPortsRunLeavesOneRecordAndTheLogTheSame)
{
    system = std::make_unique<MemoryTerminalSystem>(MemoryTerminalSystem::Time::Real);
    basesim::BaseConfig refusing = MemoryTerminalSystem::Healthy(100);
    refusing.faults.refusePage = 1;
    refusing.faults.refuseCount = 5;
    system->AddBase(3, MemoryTerminalSystem::Healthy(100));
    system->AddBase(5, refusing);
    system->AddEmptyPort(6);
    system->AddBase(7, MemoryTerminalSystem::Healthy(150));

    EXPECT_EQ(1, Recorded({"-p", "3", "-p", "COM5", "-p", "6", "-p", "com7", "--log", "runs.jsonl"}));
    EXPECT_EQ(std::vector<std::string>{"runs.jsonl"}, logsOpened);
    std::map<std::string, nlohmann::json> records = RecordsByPort();
    ASSERT_EQ(4u, records.size()) << console.ErrText();
    struct Expected {
        const char* port;
        const char* outcome;
        int pagesSent;
        bool bootLoader;
        const char* message;  // the start of the box's text
    };
    const Expected expected[] = {
        {"COM3", "updated", 4, true, "The Tarnel KV7.3 Base firmware has been successfully updated."},
        {"COM5", "page-refused", 1, true, "Invalid ready response"},
        {"COM6", "open-failed", 0, false, "Unable to open serial port COM6"},
        {"COM7", "updated", 4, true, "The Tarnel KV7.3 Base firmware has been successfully updated."},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.port);
        const nlohmann::json& record = records[e.port];
        EXPECT_EQ(19u, record.size());
        EXPECT_EQ(e.outcome, record["outcome"]);
        EXPECT_EQ("unsigned", record["signer"]);
        EXPECT_EQ(e.pagesSent, record["pages_sent"]);
        EXPECT_EQ("kv73-flash", record["program"]);
        EXPECT_EQ("KV7.3 Base 4.12", record["package_version"]);
        EXPECT_EQ(kFirmwareName, record["firmware_file"]);
        if (e.bootLoader) {  // a page image was built: the firmware read whole
            EXPECT_EQ(int64_t(firmware.size()), record["firmware_size"]);
            EXPECT_EQ(FakeSha256::Of(firmware), record["firmware_sha256"]);
        } else {
            EXPECT_TRUE(record["firmware_sha256"].is_null());
        }
        EXPECT_EQ(std::string("/dev/ttyUSB") + (e.port + 3), record["device"]);
        EXPECT_EQ(e.bootLoader, record["boot_loader"] == "TN-BA73-1.00");
        ASSERT_TRUE(record["message"].is_string());
        EXPECT_EQ(0u, record["message"].get<std::string>().find(e.message)) << record["message"];
        EXPECT_EQ('Z', record["time"].get<std::string>().back());
    }
    EXPECT_EQ(store.Lines().size(), log.Lines().size());
    std::vector<std::string> a = store.Lines();
    std::vector<std::string> b = log.Lines();
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
}

// The ends the terminal decides itself are recorded as such; a port never
// reached (not found, or an interrupt before the run began) leaves nothing.
TEST_F(TerminalHistoryTest, TheTerminalsOwnEndsAreRecordedAndNoPortReachedIsNot)
{
    system->AddBase(7, MemoryTerminalSystem::Healthy(-1));  // nobody presses the reset button
    EXPECT_EQ(1, Recorded({"--port", "7", "--reset-timeout", "2"}));
    ASSERT_EQ(1u, store.Lines().size());
    nlohmann::json record = nlohmann::json::parse(store.Lines()[0]);
    EXPECT_EQ("timed-out", record["outcome"]);
    EXPECT_TRUE(record["message"].is_null());
    EXPECT_EQ(FakeSha256::Of(firmware), record["firmware_sha256"]);

    EXPECT_EQ(1, Recorded({"--port", "COM8"}));
    EXPECT_EQ(1u, store.Lines().size()) << "a port not found is not an update";
    EXPECT_TRUE(logsOpened.empty());
}

// A history that cannot be written: every Base is updated as before, the exit
// code is the update's, and the problem is said once, on standard error.
TEST_F(TerminalHistoryTest, AHistoryThatCannotBeWrittenLeavesTheOutcomeAsItWas)
{
    system = std::make_unique<MemoryTerminalSystem>(MemoryTerminalSystem::Time::Real);
    basesim::BaseModel& com3 = system->AddBase(3, MemoryTerminalSystem::Healthy(100));
    basesim::BaseModel& com7 = system->AddBase(7, MemoryTerminalSystem::Healthy(100));
    store.failing = true;
    log.failing = true;
    EXPECT_EQ(0, Recorded({"-p", "3", "-p", "7", "--log", "runs.jsonl"}));
    EXPECT_EQ(ExpectedImage(), com3.Image());
    EXPECT_EQ(ExpectedImage(), com7.Image());
    EXPECT_EQ(2, store.appends);
    EXPECT_EQ(2, log.appends);
    const std::string err = console.ErrText();
    const std::string notice = "The update history memory:history.jsonl could not be written: No space left on device";
    const size_t first = err.find(notice);
    ASSERT_NE(std::string::npos, first) << err;
    EXPECT_EQ(std::string::npos, err.find(notice, first + 1)) << "said once: " << err;
    const std::string logNotice = "The log memory:log could not be written: No space left on device";
    const size_t firstOfLog = err.find(logNotice);
    ASSERT_NE(std::string::npos, firstOfLog) << err;
    EXPECT_EQ(std::string::npos, err.find(logNotice, firstOfLog + 1)) << "said once: " << err;
    EXPECT_NE(std::string::npos, console.OutText().find("\nCOM3  updated "));
    EXPECT_NE(std::string::npos, console.OutText().find("\nCOM7  updated "));
}

// history: newest last, filtered by port and day; --json passes the lines through.
TEST_F(TerminalHistoryTest, HistoryShowsTheRecordsFiltered)
{
    auto make = [](const char* time, int port, RunOutcome outcome) {
        UpdateRecord record;
        record.time = time;
        record.program = "kv73-flash";
        record.version = "2.1.0.68";
        record.packageVersion = "KV7.3 Base 4.12";
        record.firmwareFile = "Base.hex";
        record.firmwareSha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
        record.port = port;
        record.portFacts.device = "/dev/ttyUSB" + std::to_string(port);
        record.portFacts.usbSerial = "SN" + std::to_string(port);
        record.outcome = outcome;
        record.pagesSent = outcome == RunOutcome::Updated ? 4 : 1;
        record.pages = 4;
        return RecordLine(record);
    };
    // Written in the order the runs ended: newest last is by their times.
    store.lines = {make("2026-11-30T23:59:59Z", 7, RunOutcome::Updated), "not a record",
                   make("2026-12-02T08:00:00Z", 7, RunOutcome::PageRefused),
                   make("2026-12-01T00:00:00Z", 3, RunOutcome::NoAnswer)};
    struct Case {
        std::vector<std::string> arguments;
        std::vector<size_t> shown;  // indexes into store.lines
    };
    const Case cases[] = {
        {{"history"}, {0, 3, 2}},
        {{"history", "--port", "COM7"}, {0, 2}},
        {{"history", "--port", "/dev/ttyUSB3"}, {3}},
        {{"history", "--port", "/dev/serial/by-id/usb-SN3"}, {3}},  // a link: by the node it leads to
        {{"history", "--port", "/dev/serial/by-id/usb-SN9"}, {}},   // one that leads nowhere now
        {{"history", "--port", "usb:SN7"}, {0, 2}},
        {{"history", "--port", "usb:SN9"}, {}},
        {{"history", "--since", "2026-12-01"}, {3, 2}},
        {{"history", "--since", "2026-12-01", "--port", "7"}, {2}},
        {{"history", "--since", "2026-12-03"}, {}},
        {{"history", "--since", "2024-02-29"}, {0, 3, 2}},  // a leap day
        {{"history", "--since", "2026-11-30"}, {0, 3, 2}},
        {{"--json", "history", "--port", "7"}, {0, 2}},
    };
    // "not a record" is said, on standard error (and with --json as a notice too).
    const std::string unreadable =
        "1 line of the update history memory:history.jsonl is not a record that can be read, and is not shown.";
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.arguments));
        MemoryConsole fresh;
        EXPECT_EQ(0, Recorded(c.arguments, fresh, [] { return int64_t(1797437746123); }));
        EXPECT_EQ(unreadable + "\n", fresh.ErrText());
        const bool json = c.arguments[0] == "--json";
        std::string expected;
        for (size_t index : c.shown) {
            if (json) {
                expected += store.lines[index] + "\n";
                continue;
            }
            RecordSummary record;
            ASSERT_TRUE(ReadRecordLine(store.lines[index], record));
            expected += record.time + "  " + record.port + "  " + record.outcome + "  " +
                        std::to_string(record.pagesSent) + "/4 pages  KV7.3 Base 4.12  Base.hex  sha256 9f86d081884c7d65\n";
        }
        if (json)
            expected += "{\"schema\":1,\"time\":\"2026-12-16T16:15:46.123Z\",\"stage\":\"notice\",\"message\":\"" +
                        unreadable + "\",\"failure\":true}\n";
        EXPECT_EQ(expected, fresh.OutText());
    }
    EXPECT_EQ(0, system->Opens());
    store.failing = true;
    EXPECT_EQ(1, Recorded({"history"}));
    EXPECT_NE(std::string::npos, console.ErrText().find("could not be read: Permission denied"));
}

// Lines that are no record (a fragment a crash or a full disk left, a record glued
// to one, another program's line) are counted and said, never passed over in
// silence; without them the output is the records alone, as it always was.
TEST_F(TerminalHistoryTest, HistoryCountsTheLinesItCannotRead)
{
    UpdateRecord record;
    record.time = "2026-12-17T10:00:00Z";
    record.program = "kv73-flash";
    record.port = 7;
    const std::string line = RecordLine(record);
    const std::string fragment = line.substr(0, 40);
    struct Case {
        std::vector<std::string> lines;
        size_t shown;
        std::string said;  // on standard error; empty: nothing
    };
    const Case cases[] = {
        {{line, line}, 2, ""},
        {{line, fragment}, 1,
         "1 line of the update history memory:history.jsonl is not a record that can be read, and is not shown.\n"},
        {{fragment + line, line, "{\"other\":1}", fragment}, 1,
         "3 lines of the update history memory:history.jsonl are not a record that can be read, and are not "
         "shown.\n"},
    };
    for (const Case& c : cases) {
        store.lines = c.lines;
        for (const bool json : {false, true}) {
            SCOPED_TRACE(std::to_string(c.lines.size()) + (json ? " --json" : ""));
            MemoryConsole fresh;
            EXPECT_EQ(0, Recorded(json ? std::vector<std::string>{"history", "--json"}
                                       : std::vector<std::string>{"history"},
                                  fresh));
            EXPECT_EQ(c.said, fresh.ErrText());
            std::vector<std::string> out;
            std::istringstream lines(fresh.OutText());
            for (std::string text; std::getline(lines, text);)
                out.push_back(text);
            ASSERT_EQ(c.shown + (json && !c.said.empty() ? 1 : 0), out.size()) << fresh.OutText();
            if (json) {
                EXPECT_EQ(line, out[0]);
                if (!c.said.empty()) {
                    const nlohmann::json notice = nlohmann::json::parse(out.back());
                    EXPECT_EQ("notice", notice["stage"]);
                    EXPECT_EQ(c.said, notice["message"].get<std::string>() + "\n");
                }
            }
        }
    }
    // A history that fails part-way is an error after what could be read.
    store.lines = {line, line, line};
    store.failAfter = 2;
    MemoryConsole fresh;
    EXPECT_EQ(1, Recorded({"history"}, fresh));
    const std::string shown = fresh.OutText();
    EXPECT_EQ(2, std::count(shown.begin(), shown.end(), '\n')) << shown;
    EXPECT_NE(std::string::npos, fresh.ErrText().find("memory:history.jsonl could not be read: Permission denied"));
}

// check reads the package by an update's rules; --expect-sha256 refuses another
// firmware file before any port is opened, on an update as on a check.
TEST_F(TerminalHistoryTest, CheckAndExpectedDigest)
{
    system->AddBase(7);
    const std::string digest = FakeSha256::Of(firmware);
    std::string upper = digest;
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    const std::string other(64, '0');
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string out;  // exactly; "*": anything
        std::string err;  // contained
    };
    const Case cases[] = {
        {{"check"},
         0,
         "Version:   KV7.3 Base 4.12\nFirmware:  Base.hex\nSize:      808 bytes, 4 pages\nSHA-256:   " + digest + "\n",
         ""},
        {{"check", "--json"},
         0,
         "{\"schema\":1,\"time\":\"2026-12-16T16:15:46.123Z\",\"package_version\":\"KV7.3 Base 4.12\","
         "\"firmware_file\":\"Base.hex\",\"firmware_size\":808,\"pages\":4,\"firmware_sha256\":\"" +
             digest + "\"}\n",
         ""},
        {{"check", "--expect-sha256", upper}, 0, "*", ""},
        {{"check", "--expect-sha256", other}, 2, "", "its SHA-256 is " + digest + ", not " + other},
        {{"--port", "7", "--expect-sha256", other},
         2,
         "\nPort  Result           Pages      Time\n-     package-invalid  -          0:00\n",
         "Nothing was sent to any Base."},
        {{"check", "--dir", package.Dir() + "elsewhere"}, 2, "", "Unable to open the firmware description file"},
        {{"--expect-sha256", "abc", "check"}, 2, "", "--expect-sha256 abc: give the 64 hex digits of a SHA-256"},
        {{"check", "--port", "7"}, 2, "", "check takes no ports"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.arguments));
        MemoryConsole fresh;
        EXPECT_EQ(c.exitCode, Recorded(c.arguments, fresh, [] { return int64_t(1797437746123); }));
        if (c.out != "*") {
            EXPECT_EQ(c.out, fresh.OutText());
        }
        EXPECT_NE(std::string::npos, fresh.ErrText().find(c.err)) << fresh.ErrText();
        if (fresh.OutText().compare(0, 1, "{") == 0)
            jsonlines::Keep(fresh.OutText());
    }
    // With --json a failing check ends as an update refused for its package does:
    // with that summary of no port, whatever made it fail.
    const std::string refusedEnd = "{\"schema\":1,\"time\":\"2026-12-16T16:15:46.123Z\",\"stage\":\"summary\","
                                   "\"result\":\"package-invalid\",\"updated\":0,\"failed\":0}\n";
    const std::vector<std::string> refused[] = {
        {"--json", "--port", "7", "--expect-sha256", other},
        {"check", "--json", "--expect-sha256", other},
        {"check", "--json", "--dir", package.Dir() + "elsewhere"},
    };
    for (const std::vector<std::string>& arguments : refused) {
        SCOPED_TRACE(Joined(arguments));
        MemoryConsole fresh;
        EXPECT_EQ(2, Recorded(arguments, fresh, [] { return int64_t(1797437746123); }));
        const std::string out = fresh.OutText();
        ASSERT_GE(out.size(), refusedEnd.size());
        EXPECT_EQ(refusedEnd, out.substr(out.size() - refusedEnd.size())) << out;
        jsonlines::Keep(out);
    }
    EXPECT_EQ(0, system->Opens());
    EXPECT_TRUE(store.Lines().empty());
    // The digest expected: the update goes on.
    EXPECT_EQ(0, Recorded({"--port", "7", "--expect-sha256", digest}));
    EXPECT_EQ(1u, store.Lines().size());

    // The file replaced after the start's check: that run opens no port.
    const int opens = system->Opens();
    system->onMakeFolder = [this] { package.Write(kFirmwareName, firmware + "x"); };
    EXPECT_EQ(1, Recorded({"--port", "7", "--expect-sha256", digest}));
    EXPECT_EQ(opens, system->Opens());
    EXPECT_NE(std::string::npos, console.ErrText().find("COM7: The firmware file Base.hex has changed since the start: "
                                                        "its SHA-256 is " + FakeSha256::Of(firmware + "x")))
        << console.ErrText();
    EXPECT_EQ(1u, store.Lines().size()) << "no port reached, no record";
}

}  // namespace

// Fault injection over whole runs of the program against the simulated Base:
// one row per fault. After each row the dialog must tell the truth (exact
// message and status line), be back in the state its controls promise, leave
// no page image, keep the remembered port (or write none when none was
// remembered) unless the update succeeded, never
// touch the firmware file, and let a second update in the same session succeed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "firmware/DescriptionFile.h"
#include "tests/bootloader/FailureAdvice.h"
#include "tests/ui/UpdateRig.h"
#include "ui/ControlIds.h"

namespace {

using ui_test::UpdateRig;

const char* const kProduct = "Tarnel KV7.3 Base";
const char* const kErrorCaption = "Firmware Update Error";
const char* const kFileWarningCaption = "Tarnel KV7.3 Base Update";
const char* const kSuccessStatus = "Tarnel KV7.3 Base firmware successfully updated";
const char* const kFailedStatus = "Firmware update failed";
constexpr int kRememberedPort = 9;  // from an earlier update; the command line names COM7

using boot_test::Advice;

std::string NoResponse() { return std::string("No response from the ") + kProduct + "." + Advice(); }
std::string InvalidVersion() { return std::string("Invalid version response from the ") + kProduct + ".     " + Advice(); }
std::string NoReady() { return std::string("No ready response from the ") + kProduct + ".     " + Advice(); }
std::string InvalidReady() { return std::string("Invalid ready response from the ") + kProduct + ".     " + Advice(); }

// Host time from its last byte to the start of its wait for the answer: the
// pacing wait, and the two tick readings (1 ms each on the virtual clock) of
// that wait's start and of the mark. An answer due `kAnswerLimitMs + kHostLeadMs`
// after the last byte comes just as the limit is reached.
constexpr uint32_t kHostLeadMs = 20 + 2;
constexpr uint32_t kAnswerLimitMs = 3000;  // version and page answers

// How a row leaves the dialog (the states of the update controller).
enum class End {
    Success,          // idle after a completed update
    Idle,             // idle after a failed or cancelled run
    PortRefused,      // no run started: every control as before
    StoppedAtStart,   // the firmware check at the start failed: port left open, "Begin Update" disabled
    TransferCheck,    // the transfer's own firmware check failed: port open, other port buttons disabled
    UpdateDisabled,   // start-up disabled the update for the whole session
};

struct Box {
    std::string text;
    std::string caption;
    unsigned type;
};

struct Reliability;
using Step = std::function<void(Reliability&)>;

struct Row {
    const char* name;
    Step beforeStart;  // faults the dialog meets while it opens
    Step provoke;      // drives the faulty run to its end (default: Begin Update, run until idle)
    Box box;           // the last message box; empty text: none at all
    std::string status;
    End end;
    Step repair;       // what the user does before trying again
};

// One row's program and Base, with a hook before each new page of the transfer.
struct Reliability {
    UpdateRig rig;
    int remembered = kRememberedPort;  // 0: a first update, no port remembered
    int pumps = 0;
    std::function<void(int)> onPage;  // called before each new page of the transfer (1-based)

    void Start()
    {
        rig.settings.values.clear();
        if (remembered != 0)
            rig.settings.values["Settings\\ComPort"] = remembered;
        rig.Start(UpdateRig::kPort);
        auto pump = rig.host.onPump;
        rig.host.onPump = [this, pump] {
            ++pumps;
            if (onPage)
                onPage(pumps);
            pump();
        };
    }
    void RunUpdate()
    {
        rig.Press(ids::kBeginUpdate);
        ASSERT_TRUE(rig.RunToIdle());
    }
    // Ticks until the boot loader has answered; the transfer is then queued, not run.
    void WaitForAnswer()
    {
        rig.Press(ids::kBeginUpdate);
        for (int i = 0; i < 40 && rig.dlg->m_BootLoaderAnswered == 0; ++i)
            rig.TickOnly();
        ASSERT_EQ(1, rig.dlg->m_BootLoaderAnswered);
    }
    void FinishRun() { ASSERT_TRUE(rig.RunToIdle()); }
    std::string FirmwareOnDisk() const
    {
        std::ifstream in(rig.dir.PathOf(UpdateRig::kFirmwareName), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool PageImageFileExists() const
    {
        return std::filesystem::is_regular_file(rig.temp.PathOf("Hex.tmp"));
    }
};

void Press(Reliability& r) { r.RunUpdate(); }
void Nothing(Reliability&) {}
void RestoreFirmware(Reliability& r) { r.rig.dir.Write(UpdateRig::kFirmwareName, r.rig.firmware); }
void NothingRemembered(Reliability& r) { r.remembered = 0; }

// The states of the controls after a row, as the controller promises them.
void ExpectControls(Reliability& r, End end)
{
    FakeDialogHost& h = r.rig.host;
    const bool startupDisabled = end == End::UpdateDisabled;
    EXPECT_EQ(0, r.rig.dlg->m_WaitingForBootLoader);
    EXPECT_EQ(0, r.rig.dlg->m_BootLoaderAnswered);
    EXPECT_EQ("Begin Update", h.Text(ids::kBeginUpdate));
    const bool beginEnabled = end != End::StoppedAtStart && !startupDisabled;
    EXPECT_EQ(beginEnabled, h.Enabled(ids::kBeginUpdate));
    for (int id : {ids::kDone, ids::kRefreshSerialPorts, ids::kContactInformation})
        EXPECT_TRUE(h.Enabled(id)) << id;
    EXPECT_TRUE(h.MenuItemEnabled(ids::kSysClose));
    EXPECT_TRUE(h.MenuItemEnabled(ids::kSysContactItem));
    EXPECT_TRUE(h.Enabled(UpdateRig::kPortButton));
    for (int id : {2001, 2003})
        EXPECT_EQ(end != End::TransferCheck, h.Enabled(id)) << id;
    const bool portOpen = end == End::StoppedAtStart || end == End::TransferCheck;
    EXPECT_EQ(portOpen, r.rig.line.open);
    EXPECT_EQ(0, h.waitCursorDepth);
}

void ExpectSecondUpdateSucceeds(Reliability& r, size_t boxesBefore)
{
    FakeDialogHost& h = r.rig.host;
    r.rig.base.Faults() = basesim::BaseFaults{};
    r.rig.line.PressReset();  // the user power-cycles the Base
    r.onPage = nullptr;
    r.RunUpdate();
    ASSERT_EQ(boxesBefore + 1, h.boxes.size());
    EXPECT_EQ("Firmware Update Complete", h.boxes.back().caption);
    EXPECT_EQ(kSuccessStatus, h.Text(ids::kStatusLine));
    EXPECT_EQ(r.rig.ExpectedImage(), r.rig.base.Image());
    EXPECT_EQ(UpdateRig::kPort, r.rig.settings.values["Settings\\ComPort"]);
    EXPECT_FALSE(r.PageImageFileExists());
    ExpectControls(r, End::Success);
}

// Every answer from now on comes `delayMs` late; the wake-up answers already given stay on time.
Step TransferWithAnswerDelay(uint32_t delayMs)
{
    return [delayMs](Reliability& r) {
        r.WaitForAnswer();
        r.rig.base.Faults().answerDelayMs = delayMs;
        r.FinishRun();
    };
}

// The version answer comes 2.9 s late, and every page answer 1 ms before the limit is reached.
// (The version is 13 characters, and on the virtual clock each read costs tick readings,
// so its margin is wider; a page answer is one byte.)
void SlowButInTime(Reliability& r)
{
    r.onPage = [&r](int page) {
        if (page == 1)
            r.rig.base.Faults().answerDelayMs = kAnswerLimitMs + kHostLeadMs - 1;
    };
    TransferWithAnswerDelay(2900)(r);
}

std::vector<Row> Rows()
{
    const Box none{"", "", 0};
    const Box success{"The Tarnel KV7.3 Base firmware has been successfully updated.     ", "Firmware Update Complete",
                      kMbIconInformation | kMbOk};
    auto error = [](const std::string& text) { return Box{text, kErrorCaption, kMbIconWarning | kMbOk}; };
    auto faults = [](std::function<void(basesim::BaseFaults&)> set) {
        return [set](Reliability& r) {
            set(r.rig.base.Faults());
            r.RunUpdate();
        };
    };
    const std::string missingFirmware =
        std::string("Unable to open the firmware hex file:     \n     ") + UpdateRig::kFirmwareName + "     ";

    return {
        // ---- firmware files ----
        {"description file missing", [](Reliability& r) { r.rig.dir.Remove("Tarnel_KV73_Base.txt"); }, Nothing,
         {"", kFileWarningCaption, kMbIconWarning | kMbOk}, "", End::UpdateDisabled, Nothing},
        {"description file of one line", [](Reliability& r) { r.rig.dir.Write("Tarnel_KV73_Base.txt", "4.12\n"); },
         Nothing, {"Unable to open the firmware hex file:     \n          ", kFileWarningCaption, kMbIconWarning | kMbOk},
         "", End::UpdateDisabled, Nothing},
        {"firmware file missing at start-up", [](Reliability& r) { r.rig.dir.Remove(UpdateRig::kFirmwareName); },
         Nothing, {missingFirmware, kFileWarningCaption, kMbIconWarning | kMbOk}, "", End::UpdateDisabled, Nothing},
        {"firmware file gone when the update begins", Nothing,
         [](Reliability& r) {
             r.rig.dir.Remove(UpdateRig::kFirmwareName);
             r.rig.Press(ids::kBeginUpdate);
         },
         {missingFirmware, kFileWarningCaption, kMbIconWarning | kMbOk}, "", End::StoppedAtStart,
         [](Reliability& r) {
             RestoreFirmware(r);
             r.rig.Press(ids::kRefreshSerialPorts);  // gives "Begin Update" back
         }},
        {"firmware file gone before the transfer", Nothing,
         [](Reliability& r) {
             r.rig.Press(ids::kBeginUpdate);
             r.rig.dir.Remove(UpdateRig::kFirmwareName);
             r.FinishRun();
         },
         // The transfer's own check ends it: the run no longer waits, so no reset prompt stays.
         {missingFirmware, kFileWarningCaption, kMbIconWarning | kMbOk}, "", End::TransferCheck, RestoreFirmware},
        {"page image cannot be created", Nothing,
         [](Reliability& r) {
             std::filesystem::create_directory(r.rig.temp.PathOf("Hex.tmp"));
             r.RunUpdate();
         },
         {"Unable to create the temporary firmware file.", kErrorCaption, kMbOk}, "", End::Idle,
         [](Reliability& r) { std::filesystem::remove(r.rig.temp.PathOf("Hex.tmp")); }},
        {"page image one page short", Nothing,
         [](Reliability& r) {
             r.rig.files.lengthDelta = 256;
             r.RunUpdate();
         },
         {"Invalid binary output file: \n    Number of pages required = 12\n    Number of pages written = 11",
          "KV73Update", kMbOk},
         "", End::Idle, [](Reliability& r) { r.rig.files.lengthDelta = 0; }},
        {"firmware read fails during the copy", Nothing,
         [](Reliability& r) {
             r.rig.files.failReadAt = r.rig.files.reads + 3;
             r.RunUpdate();
         },
         {"Unable to read the firmware file.", kErrorCaption, kMbOk}, "", End::Idle,
         [](Reliability& r) { r.rig.files.failReadAt = 0; }},
        {"page image write fails during the copy", Nothing,
         [](Reliability& r) {
             r.rig.files.failWriteAt = r.rig.files.writes + 2;
             r.RunUpdate();
         },
         {"Unable to write the temporary firmware file.", kErrorCaption, kMbOk}, "", End::Idle,
         [](Reliability& r) { r.rig.files.failWriteAt = 0; }},
        // The run holds its image: the pages it built go out, whatever happens to the name.
        {"page image removed by name before the transfer", Nothing,
         [](Reliability& r) {
             r.WaitForAnswer();
             std::error_code refused;  // refused outright on Windows
             std::filesystem::remove(r.rig.temp.PathOf("Hex.tmp"), refused);
             r.FinishRun();
         },
         success, kSuccessStatus, End::Success, Nothing},
        // Refused before the Base is told to restart: no run starts.
        {"empty firmware file", [](Reliability& r) { r.rig.dir.Write(UpdateRig::kFirmwareName, ""); }, Press,
         error(std::string("The firmware file ") + UpdateRig::kFirmwareName + " is empty.\n\nNothing was sent to the " +
               kProduct + "; its firmware is unchanged."),
         "", End::PortRefused, RestoreFirmware},

        // ---- serial port ----
        {"port held by another program", Nothing,
         [](Reliability& r) {
             r.rig.line.refuseOpen = true;
             r.rig.Press(ids::kBeginUpdate);
         },
         error("Unable to open serial port COM7     "), "", End::PortRefused,
         [](Reliability& r) { r.rig.line.refuseOpen = false; }},
        {"port held by the serial test program", Nothing,
         [](Reliability& r) {
             r.rig.peer.HoldPort();
             r.RunUpdate();
         },
         success, kSuccessStatus, End::Success, Nothing},

        // ---- wake-up ----
        {"boot loader never answers, user cancels", Nothing,
         [](Reliability& r) {
             r.rig.base.Faults().noPollAnswer = true;
             r.rig.Press(ids::kBeginUpdate);
             r.rig.loop.Ticks(20);
             r.rig.Press(ids::kBeginUpdate);  // "Cancel Update"
         },
         none, "", End::Idle, Nothing},
        {"noise before the wake-up answer", Nothing, faults([](auto& f) { f.noiseBeforeAnswer = 7; }), success,
         kSuccessStatus, End::Success, Nothing},
        {"wake-up answer twice", Nothing, faults([](auto& f) { f.secondAnswer = true; }), success, kSuccessStatus,
         End::Success, Nothing},

        // ---- version and ready ----
        {"no version answer", Nothing, faults([](auto& f) { f.version = basesim::VersionFault::NoAnswer; }),
         error(NoResponse()), kFailedStatus, End::Idle, Nothing},
        {"wrong version", Nothing, faults([](auto& f) { f.version = basesim::VersionFault::Wrong; }),
         error(InvalidVersion()), kFailedStatus, End::Idle, Nothing},
        {"version in lower case", Nothing, faults([](auto& f) { f.version = basesim::VersionFault::LowerCase; }),
         error(InvalidVersion()), kFailedStatus, End::Idle, Nothing},
        {"version of 11 characters", Nothing, faults([](auto& f) { f.version = basesim::VersionFault::Short; }),
         error(InvalidVersion()), kFailedStatus, End::Idle, Nothing},
        {"version of 13 characters", Nothing, faults([](auto& f) { f.version = basesim::VersionFault::Long; }),
         error(InvalidVersion()), kFailedStatus, End::Idle, Nothing},
        {"version with a NUL first is accepted", Nothing,
         faults([](auto& f) { f.version = basesim::VersionFault::NulFirst; }), success, kSuccessStatus, End::Success,
         Nothing},
        {"noise while waiting for the version", Nothing,
         [](Reliability& r) {
             r.WaitForAnswer();
             r.rig.base.Faults().answerDelayMs = 500;
             // Garbled characters, as a UART delivers them after line errors, after the identification.
             r.rig.line.BaseSend({0x00, 0xFF, 0x7E, 0x0A, 0x80}, 150);
             r.FinishRun();
         },
         error(InvalidVersion()), kFailedStatus, End::Idle, Nothing},
        {"noise before the identification is discarded", Nothing,
         [](Reliability& r) {
             r.WaitForAnswer();
             r.rig.line.BaseSend({0x00, 0xFF, 0x0D, 0x21, 0x40}, 40);
             r.FinishRun();
         },
         success, kSuccessStatus, End::Success, Nothing},
        {"no ready byte", Nothing, faults([](auto& f) { f.noReady = true; }), error(NoReady()), kFailedStatus,
         End::Idle, Nothing},
        {"line feed before the ready byte", Nothing, faults([](auto& f) { f.lineFeedBeforeReady = true; }),
         error(InvalidReady()), kFailedStatus, End::Idle, Nothing},

        // ---- pages ----
        {"four resend requests for one page", Nothing, faults([](auto& f) {
             f.refusePage = 2;
             f.refuseCount = 4;
         }),
         success, kSuccessStatus, End::Success, Nothing},
        {"fifth resend request", Nothing, faults([](auto& f) {
             f.refusePage = 2;
             f.refuseCount = 5;
         }),
         error(InvalidReady()), kFailedStatus, End::Idle, Nothing},
        {"page answer neither ! nor @", Nothing, faults([](auto& f) { f.garbagePage = 4; }), error(InvalidReady()),
         kFailedStatus, End::Idle, Nothing},
        {"Base goes silent mid-transfer", Nothing, faults([](auto& f) { f.silentAfterPage = 5; }), error(NoResponse()),
         kFailedStatus, End::Idle, Nothing},
        {"device unplugged mid-transfer", Nothing,
         [](Reliability& r) {
             r.onPage = [&r](int page) {
                 if (page == 6)
                     r.rig.line.unplugged = true;
             };
             r.RunUpdate();
         },
         error(NoResponse()), kFailedStatus, End::Idle, [](Reliability& r) { r.rig.line.unplugged = false; }},

        // ---- time limits ----
        {"slow Base, every page answer 1 ms inside its limit", Nothing,
         SlowButInTime, success, kSuccessStatus, End::Success, Nothing},
        {"version answer after its limit", Nothing, TransferWithAnswerDelay(kAnswerLimitMs + kHostLeadMs + 1),
         error(NoResponse()), kFailedStatus, End::Idle, Nothing},
        {"page answer 1 ms too late", Nothing,
         [](Reliability& r) {
             r.onPage = [&r](int page) {
                 if (page == 3)
                     r.rig.base.Faults().answerDelayMs = kAnswerLimitMs + kHostLeadMs + 1;
             };
             r.RunUpdate();
         },
         error(NoResponse()), kFailedStatus, End::Idle, Nothing},

        // ---- a first update (no port remembered): a failure writes none ----
        {"no version answer on a first update", NothingRemembered,
         faults([](auto& f) { f.version = basesim::VersionFault::NoAnswer; }), error(NoResponse()), kFailedStatus,
         End::Idle, Nothing},
        {"version in lower case on a first update", NothingRemembered,
         faults([](auto& f) { f.version = basesim::VersionFault::LowerCase; }), error(InvalidVersion()), kFailedStatus,
         End::Idle, Nothing},
        {"no ready byte on a first update", NothingRemembered, faults([](auto& f) { f.noReady = true; }),
         error(NoReady()), kFailedStatus, End::Idle, Nothing},
        {"line feed before the ready byte on a first update", NothingRemembered,
         faults([](auto& f) { f.lineFeedBeforeReady = true; }), error(InvalidReady()), kFailedStatus, End::Idle,
         Nothing},
        {"Base silent after page 4 on a first update", NothingRemembered,
         faults([](auto& f) { f.silentAfterPage = 4; }), error(NoResponse()), kFailedStatus, End::Idle, Nothing},
        {"page 2 answered neither ! nor @ on a first update", NothingRemembered,
         faults([](auto& f) { f.garbagePage = 2; }), error(InvalidReady()), kFailedStatus, End::Idle, Nothing},
        {"fifth resend request for page 3 on a first update", NothingRemembered, faults([](auto& f) {
             f.refusePage = 3;
             f.refuseCount = 5;
         }),
         error(InvalidReady()), kFailedStatus, End::Idle, Nothing},
    };
}

class ReliabilityTest : public ::testing::TestWithParam<size_t> {};

TEST_P(ReliabilityTest, FaultIsReportedTrulyAndTheNextUpdateSucceeds)
{
    const Row row = Rows()[GetParam()];
    SCOPED_TRACE(row.name);
    Reliability r;
    FakeDialogHost& h = r.rig.host;
    row.beforeStart(r);
    const std::string firmwareBefore = r.FirmwareOnDisk();
    r.Start();
    ASSERT_EQ(UpdateRig::kPortButton, h.GetCheckedRadioButton(ids::kFirstPortButton, ids::kLastPortButton));
    const auto controlsBefore = h.controls;
    const auto menuBefore = h.systemMenuEnabled;

    if (row.end != End::UpdateDisabled)
        row.provoke(r);

    // The message, exactly, and nothing after it.
    if (row.box.text.empty() && row.box.caption.empty()) {
        EXPECT_TRUE(h.boxes.empty());
    } else {
        ASSERT_FALSE(h.boxes.empty());
        const FakeDialogHost::Box& box = h.boxes.back();
        if (row.end == End::UpdateDisabled && row.box.text.empty())  // names the full path it tried
            EXPECT_EQ(DescriptionFileWarning(r.rig.dir.PathOf("Tarnel_KV73_Base.txt")), box.text);
        else
            EXPECT_EQ(row.box.text, box.text);
        EXPECT_EQ(row.box.caption, box.caption);
        EXPECT_EQ(row.box.type, box.type);
        EXPECT_EQ(1u, h.boxes.size()) << "one report per fault";
    }
    EXPECT_EQ(row.status, h.Text(ids::kStatusLine));

    if (row.end == End::PortRefused) {
        EXPECT_EQ(controlsBefore, h.controls);
        EXPECT_EQ(menuBefore, h.systemMenuEnabled);
    } else {
        ExpectControls(r, row.end);
    }
    EXPECT_FALSE(r.PageImageFileExists());
    if (row.end == End::Success) {
        EXPECT_EQ(UpdateRig::kPort, r.rig.settings.values["Settings\\ComPort"]);
        EXPECT_EQ(r.rig.ExpectedImage(), r.rig.base.Image());
    } else {
        if (r.remembered != 0)
            EXPECT_EQ(r.remembered, r.rig.settings.values["Settings\\ComPort"]);
        else
            EXPECT_EQ(0u, r.rig.settings.values.count("Settings\\ComPort")) << "a failed first update writes no port";
        EXPECT_EQ(0, r.rig.base.CompletedUpdates()) << "a failed update must not end the Base's transfer";
    }
    if (!firmwareBefore.empty() && std::filesystem::exists(r.rig.dir.PathOf(UpdateRig::kFirmwareName))) {
        EXPECT_EQ(firmwareBefore, r.FirmwareOnDisk());
    }

    if (row.end == End::UpdateDisabled) {
        // The update stays off for the whole session, and not a byte went out.
        r.rig.Press(ids::kRefreshSerialPorts);
        EXPECT_FALSE(h.Enabled(ids::kBeginUpdate));
        EXPECT_TRUE(r.rig.SentToBase().empty());
        return;
    }

    row.repair(r);
    ExpectSecondUpdateSucceeds(r, h.boxes.size());
    EXPECT_EQ(r.rig.firmware, r.FirmwareOnDisk());
}

std::string RowName(const ::testing::TestParamInfo<size_t>& info)
{
    std::string name;
    bool upper = true;
    for (const char c : std::string(Rows()[info.param].name)) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) {
            upper = true;
            continue;
        }
        name += upper && c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
        upper = false;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryFault, ReliabilityTest, ::testing::Range<size_t>(0, Rows().size()), RowName);

}  // namespace

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/doubles/MemoryHistory.h"
#include "tests/ui/UpdateRig.h"
#include "ui/RecordedRun.h"
#include "ui/UpdateHistory.h"

namespace {

using ui_test::UpdateRig;

const char* const kEveryField[] = {"time",         "program",     "version",    "package_version", "firmware_file",
                                   "firmware_size", "firmware_sha256", "signer", "port",  "device",          "usb_vendor",
                                   "usb_product",  "usb_serial",  "boot_loader", "outcome",        "message",
                                   "pages_sent",   "pages",       "duration_ms"};

// The rig's virtual time, read without the cost a reading has there: the record's
// duration must not move the run's own times.
class PeekClock final : public IClock {
public:
    explicit PeekClock(VirtualClock& clock) : m_Clock(clock) {}
    uint32_t GetTickCount() override { return m_Clock.Now(); }
    void Pause(uint32_t) override {}

private:
    VirtualClock& m_Clock;
};

// The window as the programs assemble it for the history: the recorder as the
// dialog's observer, and the boxes seen on their way to the host.
struct RecordedWindow {
    explicit RecordedWindow(UpdateRig& rig)
        : clock(rig.clock),
          recorded(rig.host, rig.files,
                   {store, sha256, clock, "kv73-update", "2.1.0.68", nullptr, [] { return "2026-12-16T10:00:00Z"; },
                    [](int port) {
                        PortFacts facts;
                        facts.device = "/dev/ttyUSB" + std::to_string(port);
                        facts.usbVendor = "0403";
                        return facts;
                    },
                    [this](const HistoryWriteProblem& problem) { problems.push_back(problem.Text()); }}),
          recorder(recorded.Recorder())
    {
        rig.observer = &recorded.Observer();
        rig.dialogHost = &recorded.Host();
        rig.dialogFiles = &recorded.Files();
    }
    // The dialog made and started as the window's start-up does.
    void Start(UpdateRig& rig) { rig.Start(); }
    MemoryHistoryStore store;
    FakeSha256 sha256;
    std::vector<std::string> problems;
    PeekClock clock;
    RecordedRun recorded;
    UpdateRecorder& recorder;
};

struct RecordCase {
    const char* name;
    std::function<void(UpdateRig&)> setup;        // before the dialog starts
    std::function<void(UpdateRig&)> beforeBegin;  // after its start-up
    const char* outcome;
    int pagesSent;
    int pages;
    bool bootLoaderAnswered;
    bool firmwareRead;  // the run read its firmware file whole, into its page image
};

// Every update that reaches the port leaves exactly one line with every field:
// what the run did, the box the user saw last, and the firmware it used.
TEST(UpdateHistory, EachRunThatReachesThePortLeavesOneFullRecord)
{
    const auto nothing = [](UpdateRig&) {};
    const RecordCase cases[] = {
        {"updated", nothing, nothing, "updated", 11, 11, true, true},
        {"port held by another program", [](UpdateRig& rig) { rig.line.refuseOpen = true; }, nothing, "open-failed",
         0, 0, false, false},
        {"no page answer", [](UpdateRig& rig) { rig.base.Faults().silentAfterPage = 6; }, nothing, "no-answer", 7, 11,
         true, true},
        {"wrong boot loader", [](UpdateRig& rig) { rig.base.Faults().version = basesim::VersionFault::Wrong; },
         nothing, "wrong-boot-loader", 0, 0, false, true},
        {"firmware file gone before the start", nothing,
         [](UpdateRig& rig) { rig.dir.Remove(UpdateRig::kFirmwareName); }, "package-invalid", 0, 0, false, false},
        {"page image that cannot be built", [](UpdateRig& rig) { rig.files.lengthDelta = 256; }, nothing,
         "image-failed", 0, 0, false, false},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateRig rig;
        RecordedWindow window(rig);
        c.setup(rig);
        window.Start(rig);
        c.beforeBegin(rig);
        // The program may be ended while the run's box is up: its record is written by then.
        std::vector<size_t> linesUnderTheBoxes;
        rig.host.onMessageBox = [&, modal = rig.host.onMessageBox](const FakeDialogHost::Box& box) {
            linesUnderTheBoxes.push_back(window.store.Lines().size());
            modal(box);
        };
        rig.Press(1006);
        EXPECT_TRUE(rig.RunToIdle());
        rig.loop.RunPosted();

        EXPECT_EQ(std::vector<size_t>{1u}, linesUnderTheBoxes);
        // Digested as the pages were read, never the whole file at once.
        EXPECT_LE(window.sha256.largestPiece.load(), 256);
        const std::vector<std::string> lines = window.store.Lines();
        ASSERT_EQ(1u, lines.size());
        const nlohmann::json record = nlohmann::json::parse(lines[0]);
        for (const char* field : kEveryField)
            EXPECT_TRUE(record.contains(field)) << field;
        EXPECT_EQ(std::size(kEveryField), record.size());
        EXPECT_EQ("2026-12-16T10:00:00Z", record["time"]);
        EXPECT_EQ("kv73-update", record["program"]);
        EXPECT_EQ("2.1.0.68", record["version"]);
        EXPECT_EQ(UpdateRig::kVersionText, record["package_version"]);
        EXPECT_EQ(UpdateRig::kFirmwareName, record["firmware_file"]);
        EXPECT_EQ("COM7", record["port"]);
        EXPECT_EQ("/dev/ttyUSB7", record["device"]);
        EXPECT_EQ("0403", record["usb_vendor"]);
        EXPECT_TRUE(record["usb_serial"].is_null());
        EXPECT_EQ(c.outcome, record["outcome"]);
        EXPECT_EQ(c.pagesSent, record["pages_sent"]);
        EXPECT_EQ(c.pages, record["pages"]);
        if (c.bootLoaderAnswered)
            EXPECT_EQ("TN-BA73-1.00", record["boot_loader"]);
        else
            EXPECT_TRUE(record["boot_loader"].is_null());
        if (c.firmwareRead) {
            EXPECT_EQ(int64_t(rig.firmware.size()), record["firmware_size"]);
            EXPECT_EQ(FakeSha256::Of(rig.firmware), record["firmware_sha256"]);
        } else {
            EXPECT_TRUE(record["firmware_size"].is_null());
            EXPECT_TRUE(record["firmware_sha256"].is_null());
        }
        // The box the user saw at the end.
        ASSERT_FALSE(rig.host.boxes.empty());
        EXPECT_EQ(rig.host.boxes.back().text, record["message"]);
        EXPECT_TRUE(record["duration_ms"].is_number_unsigned());
        EXPECT_TRUE(window.problems.empty());
    }
}

// The window's "Cancel Update" reports no end to anyone: the record is written as
// the window's run is over, as cancelled; a package unusable at the start (no
// port reached) leaves none.
TEST(UpdateHistory, AWindowCancelIsRecordedAndNoPortReachedIsNot)
{
    {
        UpdateRig rig;
        RecordedWindow window(rig);
        rig.base.SetResetDelay(-1);  // nobody presses the reset button
        window.Start(rig);
        rig.Press(1006);
        rig.loop.Ticks(4);
        rig.Press(1006);  // "Cancel Update"
        const std::vector<std::string> lines = window.store.Lines();
        ASSERT_EQ(1u, lines.size());
        const nlohmann::json record = nlohmann::json::parse(lines[0]);
        EXPECT_EQ("cancelled", record["outcome"]);
        EXPECT_EQ(FakeSha256::Of(rig.firmware), record["firmware_sha256"]);
        EXPECT_TRUE(record["message"].is_null());
        EXPECT_GE(record["duration_ms"].get<uint32_t>(), 2000u);
        window.recorder.Flush();
        EXPECT_EQ(1u, window.store.Lines().size());
    }
    {
        UpdateRig rig;
        RecordedWindow window(rig);
        rig.dir.Remove("Tarnel_KV73_Base.txt");
        window.Start(rig);
        window.recorder.Flush();
        EXPECT_TRUE(window.store.Lines().empty());
    }
}

// A history that cannot be written changes nothing the window does: the same
// boxes, the same bytes at the same times; the problem is told, once.
TEST(UpdateHistory, AHistoryThatCannotBeWrittenChangesNothing)
{
    for (const auto& c : ui_test::kLineFaultCases) {
        SCOPED_TRACE(c.name);
        UpdateRig plain;
        UpdateRig recorded;
        RecordedWindow window(recorded);
        window.store.failing = true;
        for (UpdateRig* rig : {&plain, &recorded}) {
            c.setup(rig->base);
            if (rig == &recorded)
                window.Start(*rig);
            else
                rig->Start();
            rig->Press(1006);
            ASSERT_TRUE(rig->RunToIdle());
        }
        const auto& a = plain.line.Link().Transcript();
        const auto& b = recorded.line.Link().Transcript();
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_TRUE(a[i].dir == b[i].dir && a[i].value == b[i].value && a[i].sentUs == b[i].sentUs) << i;
        ASSERT_EQ(plain.host.boxes.size(), recorded.host.boxes.size());
        for (size_t i = 0; i < plain.host.boxes.size(); ++i)
            EXPECT_EQ(plain.host.boxes[i].text, recorded.host.boxes[i].text);
        EXPECT_EQ(plain.host.calls, recorded.host.calls);
        EXPECT_EQ(plain.clock.Now(), recorded.clock.Now());
        EXPECT_EQ(1, window.store.appends);
        ASSERT_EQ(1u, window.problems.size());
        EXPECT_NE(std::string::npos, window.problems[0].find("No space left on device"));
    }
}

// A firmware file's digest is made as it is read: a 300 MB file (sparse, so it
// costs no disk) is digested in pieces, its size and digest those of all its bytes.
TEST(UpdateHistory, AFirmwareFileIsDigestedPieceByPiece)
{
    ScratchDir dir;
    dir.Write("big.bin");
    const int64_t size = 300000000;
    std::filesystem::resize_file(dir.PathOf("big.bin"), uintmax_t(size));
    SystemFileSystem files;
    FakeSha256 sha256;
    const FirmwareDigest digest = DigestFirmware(files, dir.PathOf("big.bin"), sha256);
    EXPECT_TRUE(digest.read);
    EXPECT_EQ(size, digest.size);
    EXPECT_LE(sha256.largestPiece.load(), 65536);
    FakeSha256 expected;
    const std::unique_ptr<ISha256Digest> zeros = expected.Begin();
    const std::string chunk(1000000, '\0');
    for (int64_t at = 0; at < size; at += int64_t(chunk.size()))
        zeros->Add(chunk.data(), chunk.size());
    EXPECT_EQ(zeros->Hex(), digest.sha256);

    EXPECT_FALSE(DigestFirmware(files, dir.PathOf("missing.bin"), sha256).read);
}

// A history file's lines as each system writes them: LF on Linux, CR LF on
// Windows; empty lines skipped, a last line without its end kept.
TEST(UpdateHistory, HistoryFileLinesAreSplitAsEachSystemEndsThem)
{
    using Lines = std::vector<std::string>;
    const struct {
        const char* text;
        bool crlf;
        Lines lines;
    } cases[] = {
        {"", false, {}},
        {"{\"a\":1}\n{\"b\":2}\n", false, {"{\"a\":1}", "{\"b\":2}"}},
        {"\n{\"a\":1}\n\n{\"b\":2", false, {"{\"a\":1}", "{\"b\":2"}},
        {"{\"a\":1}\r\n", false, {"{\"a\":1}\r"}},  // Linux writes no CR: one is kept
        {"{\"a\":1}\r\n{\"b\":2}\r\n", true, {"{\"a\":1}", "{\"b\":2}"}},
        {"\r\n{\"a\":1}\r\n\r\n{\"b\"", true, {"{\"a\":1}", "{\"b\""}},
        {"{\"a\":1}\n{\"b\":2}\r", true, {"{\"a\":1}", "{\"b\":2}"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)) + (c.crlf ? " CR LF" : " LF"));
        EXPECT_EQ(c.lines, SplitHistoryLines(c.text, c.crlf));
    }
}

// Read as a stream, a history gives the same lines wherever its pieces end (a
// CR LF or a line cut between two reads), and a line past the limit is handed on
// cut to it, the rest of it dropped, instead of being held whole.
TEST(UpdateHistory, HistoryLinesAreTheSameHoweverTheBytesArrive)
{
    const std::string text = "{\"a\":1}\r\n\r\n{\"b\":22}\r\n{\"c\"";
    const std::vector<std::string> whole = SplitHistoryLines(text, true);
    for (size_t cut = 0; cut <= text.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::vector<std::string> lines;
        const std::function<void(const std::string&)> keep = [&lines](const std::string& line) {
            lines.push_back(line);
        };
        HistoryLineSplitter splitter(true, keep);
        splitter.Add(text.data(), cut);
        splitter.Add(text.data() + cut, text.size() - cut);
        splitter.Finish();
        EXPECT_EQ(whole, lines);
    }
    const std::string huge(kHistoryLineLimit + 5, 'x');
    const std::vector<std::string> lines = SplitHistoryLines("{\"a\":1}\n" + huge + "\n{\"b\":2}\n", false);
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("{\"a\":1}", lines[0]);
    EXPECT_EQ(huge.substr(0, kHistoryLineLimit), lines[1]);
    EXPECT_EQ("{\"b\":2}", lines[2]);
}

TEST(UpdateHistory, UtcTimesAreIso8601)
{
    EXPECT_EQ("1970-01-01T00:00:00Z", UtcIso8601(0));
    EXPECT_EQ("2000-02-29T23:59:59Z", UtcIso8601(951868799));
    EXPECT_EQ("2026-12-16T17:31:02Z", UtcIso8601(1797442262));
    EXPECT_EQ("1969-12-31T23:59:59Z", UtcIso8601(-1));
}

}  // namespace

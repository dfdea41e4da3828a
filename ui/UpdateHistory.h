#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "firmware/FileSystem.h"
#include "firmware/Sha256.h"
#include "serial/Clock.h"
#include "ui/CalendarTime.h"
#include "ui/RunEvents.h"

// Where the history's lines go: one JSON object a line, appended whole even when
// several programs and threads append at once. One implementation per system (a
// file of the user's own), an in-memory one for tests.
class IHistoryStore {
public:
    virtual ~IHistoryStore() = default;
    // Appends `line` (without its line end) as one line; false with `error`.
    virtual bool Append(const std::string& line, std::string& error) = 0;
    // Each line to `each` as it is read, oldest first, so that a history of any size
    // is read in little memory; false with `error` when it cannot be read (a history
    // not written yet reads as empty). A failure part-way comes after the lines
    // before it.
    virtual bool ReadLines(const std::function<void(const std::string& line)>& each, std::string& error) = 0;
    // Where it is, for a person.
    virtual std::string Location() = 0;
};

// How long a history file waits for another program's lock (one that hangs, or a
// person's `flock` on it) before the line is given up or the read fails: a run's
// result, and a window's messages, must not wait on it.
constexpr uint32_t kHistoryLockWaitMs = 2000;
// The reason given then, after "could not be written: " or "could not be read: ".
inline std::string HistoryLockedReason()
{
    return "another program has kept it locked for " + std::to_string(kHistoryLockWaitMs / 1000) + " s";
}

// A history file's lines, cut from its bytes as they are read, oldest first:
// without their line ends and without empty lines; a last line without its line
// end is kept as it is (Finish). `crlf`: the file's lines end in CR LF (Windows),
// and a CR before the LF goes too. A line longer than kHistoryLineLimit (no
// record is) is handed on cut to that length, so that it reads as no record,
// instead of being held whole.
constexpr size_t kHistoryLineLimit = 1 << 20;
class HistoryLineSplitter {
public:
    HistoryLineSplitter(bool crlf, const std::function<void(const std::string& line)>& each)
        : m_Crlf(crlf), m_Each(each)
    {
    }
    void Add(const char* bytes, size_t count);
    void Finish();

private:
    void Hand();
    bool m_Crlf;
    const std::function<void(const std::string& line)>& m_Each;
    std::string m_Line;
    bool m_Cut = false;  // the line went past the limit: the rest of it is dropped
};

// The lines of a whole text, as HistoryLineSplitter cuts them.
std::vector<std::string> SplitHistoryLines(const std::string& text, bool crlf);

// What the system knows of the device behind a COM number; empty where it knows nothing.
struct PortFacts {
    std::string device;      // the device path (Linux)
    std::string usbVendor;   // the adapter's USB vendor id, product id and serial number
    std::string usbProduct;
    std::string usbSerial;
};

// One update as the history keeps it.
struct UpdateRecord {
    std::string time;            // UTC, ISO 8601
    std::string program;         // "kv73-flash", "kv73-update", "KV73Update" ...
    std::string version;         // the program's version
    std::string packageVersion;  // line 1 of the description file
    std::string firmwareFile;    // the firmware file's name (line 2)
    std::optional<int64_t> firmwareSize;
    std::string firmwareSha256;  // empty: not read
    std::string signer = "unsigned";  // the package's verified signer, or "unsigned"
    int port = 0;                // the COM number
    PortFacts portFacts;
    std::optional<std::string> bootLoader;  // the boot loader's version answer, once it came
    RunOutcome outcome = RunOutcome::Updated;
    std::string message;         // the box the user saw at the end (empty: none)
    int pagesSent = 0;
    int pages = 0;
    uint32_t durationMs = 0;
};

// One line of JSON, every field present (null where unknown).
std::string RecordLine(const UpdateRecord& record);

// The parts of a record a reader filters and shows; false for a line that is not a record.
struct RecordSummary {
    std::string time;
    std::string port;
    std::string outcome;
    std::string packageVersion;
    std::string firmwareFile;
    std::string sha256;
    std::string signer;  // empty in records made before packages were signed
    int pagesSent = 0;
    int pages = 0;
    int64_t durationMs = 0;
    std::string bootLoader;
    std::string device;
    std::string usbSerial;
    std::string message;
};
bool ReadRecordLine(const std::string& line, RecordSummary& summary);

// A line the recorder could not write: to which store, where it is, and why.
struct HistoryWriteProblem {
    enum class Store {
        History,  // the update history
        Log,      // the terminal's --log FILE
    };
    Store store = Store::History;
    std::string location;  // the store's Location()
    std::string reason;    // the system's words
    // For a person: "The update history <location> could not be written: <reason>".
    std::string Text() const;
};

// What a recorder reaches outside itself.
struct HistoryServices {
    IHistoryStore& store;
    ISha256& sha256;
    IClock& clock;                      // the run's duration
    std::string program;
    std::string version;
    // Also given each line (the terminal's --log FILE); none: the history alone.
    IHistoryStore* alsoTo = nullptr;
    std::function<std::string()> utcNow;            // none: UtcNowIso8601
    std::function<PortFacts(int port)> describePort;  // none: nothing known
    // Told why a line could not be written; the run's outcome is never touched.
    std::function<void(const HistoryWriteProblem& problem)> problem;
};

// Builds the record of each update that reaches the port (the port opened, or an
// attempt to open it failed) from a dialog's observer calls and the boxes it shows,
// and appends it once the run's end and its box are known. Forwards every call to
// `inner` first, so it can stand between a dialog and its front end's observer.
// The dialog's files should come through a DigestingFileSystem of this recorder:
// the firmware's size and digest are those of the bytes the run read (RecordedRun
// wires the three together).
//
// When a record is written: at the box after the end (the dialog tells every
// end before its box, so the record is written before the box is shown), at the
// end itself when no box follows; a run whose end never came (the window's "Cancel Update") at Flush, which
// the front end calls once its run is over (RecordingHost: "Done" enabled again;
// PortRun: the run's end), or at the next run, as cancelled. Flush also writes an
// end whose box did not come. Calls come from one thread at a time.
class UpdateRecorder final : public IRunObserver {
public:
    explicit UpdateRecorder(HistoryServices services, IRunObserver* inner = nullptr);
    ~UpdateRecorder() override;
    UpdateRecorder(const UpdateRecorder&) = delete;
    UpdateRecorder& operator=(const UpdateRecorder&) = delete;

    // A digest for the bytes of `path` as the dialog reads them, or nullptr when
    // the record has no use for that file.
    std::unique_ptr<ISha256Digest> DigestFor(const std::string& path);
    // The dialog read the whole of `path`: `size` bytes, as they went into its
    // page image, whose digest (DigestFor's) is `sha256`.
    void FileRead(const std::string& path, int64_t size, const std::string& sha256);
    // A box the dialog showed (before it is shown: a box the user leaves open for
    // long must not hold the record back).
    void BoxShown(const std::string& text);
    // Writes what is pending. A run without an end is recorded as cancelled.
    void Flush();

    void PackageRead(const RunPackage& package) override;
    void PortOpened(int port) override;
    void WaitingForReset(const std::string& prompt) override;
    void BootLoaderStarted() override;
    void BootLoaderAnswered(const std::string& version) override;
    void PageOnItsWay(int page, int pages) override;
    void PageResent(int page, int send) override;
    void Finished(const RunEnd& end) override;

private:
    void Begin(int port);
    void Write();

    HistoryServices m_Services;
    IRunObserver* m_Inner;
    RunPackage m_Package;  // as the dialog read it; empty until then
    std::optional<UpdateRecord> m_Record;  // the run under way
    bool m_Ended = false;        // its end is known
    bool m_BoxFollows = false;   // its box comes after the end
    uint32_t m_StartTick = 0;
};

// Stands between a dialog and its files for the history: each file opened to be
// read is digested as the dialog reads it, and the digest passed to the recorder
// once the dialog has read all of it, so the record digests the very bytes the
// run sent without keeping them, and the history opens no file of the
// package itself (an extra open could lock another program's run out of it).
class DigestingFileSystem final : public IFileSystem {
public:
    DigestingFileSystem(IFileSystem& inner, UpdateRecorder& recorder) : m_Inner(inner), m_Recorder(recorder) {}
    std::unique_ptr<IFile> Open(const std::string& path, FileOpen mode) override;
    bool Exists(const std::string& path) override { return m_Inner.Exists(path); }
    bool Remove(const std::string& path) override { return m_Inner.Remove(path); }

private:
    IFileSystem& m_Inner;
    UpdateRecorder& m_Recorder;
};

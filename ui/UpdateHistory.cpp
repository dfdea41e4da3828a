#include "ui/UpdateHistory.h"

#include <algorithm>
#include <cstring>

#include "serial/ComPorts.h"
#include "ui/JsonString.h"

namespace {

// A JSON string, with what is not UTF-8 replaced.
std::string Quoted(const std::string& text)
{
    return JsonQuoted(text);
}

std::string TextOrNull(const std::string& text)
{
    return text.empty() ? std::string("null") : Quoted(text);
}

}  // namespace

std::string RecordLine(const UpdateRecord& record)
{
    // In the order a person reads them; built field by field, so the programs carry
    // no second kind of JSON object for the order's sake.
    std::string line = "{";
    auto add = [&line](const char* key, const std::string& value) {
        if (line.size() > 1)
            line += ',';
        line += '"';
        line += key;
        line += "\":";
        line += value;
    };
    add("time", Quoted(record.time));
    add("program", Quoted(record.program));
    add("version", Quoted(record.version));
    add("package_version", TextOrNull(record.packageVersion));
    add("firmware_file", TextOrNull(record.firmwareFile));
    add("firmware_size", record.firmwareSize ? std::to_string(*record.firmwareSize) : "null");
    add("firmware_sha256", TextOrNull(record.firmwareSha256));
    add("signer", Quoted(record.signer));
    add("port", record.port > 0 ? Quoted(ComPortName(record.port)) : "null");
    add("device", TextOrNull(record.portFacts.device));
    add("usb_vendor", TextOrNull(record.portFacts.usbVendor));
    add("usb_product", TextOrNull(record.portFacts.usbProduct));
    add("usb_serial", TextOrNull(record.portFacts.usbSerial));
    add("boot_loader", record.bootLoader ? Quoted(*record.bootLoader) : "null");
    add("outcome", Quoted(OutcomeName(record.outcome)));
    add("message", TextOrNull(record.message));
    add("pages_sent", std::to_string(record.pagesSent));
    add("pages", std::to_string(record.pages));
    add("duration_ms", std::to_string(record.durationMs));
    return line + "}";
}

std::string HistoryWriteProblem::Text() const
{
    return (store == Store::Log ? "The log " : "The update history ") + location + " could not be written: " + reason;
}

UpdateRecorder::UpdateRecorder(HistoryServices services, IRunObserver* inner)
    : m_Services(std::move(services)), m_Inner(inner)
{
}

UpdateRecorder::~UpdateRecorder()
{
    Flush();
}

std::unique_ptr<ISha256Digest> UpdateRecorder::DigestFor(const std::string& path)
{
    if (m_Package.firmwareFile.empty() || path != m_Package.firmwarePath)
        return nullptr;
    return m_Services.sha256.Begin();
}

void UpdateRecorder::FileRead(const std::string& path, int64_t size, const std::string& sha256)
{
    if (!m_Record || m_Package.firmwareFile.empty() || path != m_Package.firmwarePath)
        return;
    m_Record->firmwareSize = size;
    m_Record->firmwareSha256 = sha256;
}

namespace {

// Digests what the dialog reads of a file from its start on, and hands the digest
// over once all of it has been read.
class DigestingFile final : public IFile {
public:
    DigestingFile(std::unique_ptr<IFile> inner, std::string path, UpdateRecorder& recorder)
        : m_Inner(std::move(inner)), m_Path(std::move(path)), m_Recorder(recorder)
    {
    }
    ~DigestingFile() override
    {
        const bool whole = m_InOrder && m_Digested == m_Inner->GetLength();
        m_Inner.reset();  // closed (and its turn passed on) before the digest is finished
        if (!whole)
            return;
        if (!m_Digest)
            m_Digest = m_Recorder.DigestFor(m_Path);  // nothing was read: an empty file
        if (m_Digest)
            m_Recorder.FileRead(m_Path, m_Digested, m_Digest->Hex());
    }
    int64_t GetLength() override { return m_Inner->GetLength(); }
    bool Seek(int64_t offset) override
    {
        const bool done = m_Inner->Seek(offset);
        m_Position = offset;
        if (offset == 0) {
            m_Digest.reset();
            m_Digested = 0;
        }
        return done;
    }
    int32_t Read(void* buffer, uint32_t count) override
    {
        const int32_t got = m_Inner->Read(buffer, count);
        if (got < 0 || m_Position != m_Digested)
            m_InOrder = false;
        if (got > 0) {
            if (m_InOrder && !m_Digest)
                m_Digest = m_Recorder.DigestFor(m_Path);
            if (!m_Digest)
                m_InOrder = false;  // a file the record has no use for
            if (m_InOrder) {
                m_Digest->Add(buffer, size_t(got));
                m_Digested += got;
            }
            m_Position += got;
        }
        return got;
    }
    bool Write(const void* buffer, uint32_t count) override { return m_Inner->Write(buffer, count); }
    bool GetModificationTime(LocalTime& local) override { return m_Inner->GetModificationTime(local); }
    bool Remove() override { return m_Inner->Remove(); }

private:
    std::unique_ptr<IFile> m_Inner;
    std::string m_Path;
    UpdateRecorder& m_Recorder;
    std::unique_ptr<ISha256Digest> m_Digest;  // begun at the first byte read from the start
    int64_t m_Digested = 0;                   // the bytes read in order from the start
    int64_t m_Position = 0;
    bool m_InOrder = true;
};

}  // namespace

std::unique_ptr<IFile> DigestingFileSystem::Open(const std::string& path, FileOpen mode)
{
    std::unique_ptr<IFile> file = m_Inner.Open(path, mode);
    if (!file || mode != FileOpen::ReadShared)
        return file;
    return std::make_unique<DigestingFile>(std::move(file), path, m_Recorder);
}

void UpdateRecorder::Begin(int port)
{
    Flush();  // a run the dialog ended without a word: the window's "Cancel Update"
    UpdateRecord record;
    record.time = m_Services.utcNow ? m_Services.utcNow() : UtcNowIso8601();
    record.program = m_Services.program;
    record.version = m_Services.version;
    record.packageVersion = m_Package.version;
    record.firmwareFile = m_Package.firmwareFile;
    record.signer = m_Package.signer;
    record.port = port;
    if (m_Services.describePort)
        record.portFacts = m_Services.describePort(port);
    m_Record = record;
    m_Ended = false;
    m_BoxFollows = false;
    m_StartTick = m_Services.clock.GetTickCount();
}

void UpdateRecorder::BoxShown(const std::string& text)
{
    if (!m_Record)
        return;
    m_Record->message = text;
    if (m_Ended && m_BoxFollows)
        Write();
}

void UpdateRecorder::Flush()
{
    if (!m_Record)
        return;
    if (!m_Ended) {
        m_Record->outcome = RunOutcome::Cancelled;
        m_Record->durationMs = m_Services.clock.GetTickCount() - m_StartTick;
    }
    Write();
}

void UpdateRecorder::Write()
{
    if (!m_Record)
        return;
    const std::string line = RecordLine(*m_Record);
    m_Record.reset();
    std::string error;
    if (!m_Services.store.Append(line, error) && m_Services.problem)
        m_Services.problem({HistoryWriteProblem::Store::History, m_Services.store.Location(), error});
    if (m_Services.alsoTo != nullptr && !m_Services.alsoTo->Append(line, error) && m_Services.problem)
        m_Services.problem({HistoryWriteProblem::Store::Log, m_Services.alsoTo->Location(), error});
}

void UpdateRecorder::PackageRead(const RunPackage& package)
{
    if (m_Inner != nullptr)
        m_Inner->PackageRead(package);
    m_Package = package;
}

void UpdateRecorder::PortOpened(int port)
{
    if (m_Inner != nullptr)
        m_Inner->PortOpened(port);
    Begin(port);
}

void UpdateRecorder::WaitingForReset(const std::string& prompt)
{
    if (m_Inner != nullptr)
        m_Inner->WaitingForReset(prompt);
}

void UpdateRecorder::BootLoaderStarted()
{
    if (m_Inner != nullptr)
        m_Inner->BootLoaderStarted();
}

void UpdateRecorder::BootLoaderAnswered(const std::string& version)
{
    if (m_Inner != nullptr)
        m_Inner->BootLoaderAnswered(version);
    if (m_Record)
        m_Record->bootLoader = version;
}

void UpdateRecorder::PageOnItsWay(int page, int pages)
{
    if (m_Inner != nullptr)
        m_Inner->PageOnItsWay(page, pages);
    if (m_Record) {
        m_Record->pagesSent = page - 1;
        m_Record->pages = pages;
    }
}

void UpdateRecorder::PageResent(int page, int send)
{
    if (m_Inner != nullptr)
        m_Inner->PageResent(page, send);
}

void UpdateRecorder::Finished(const RunEnd& end)
{
    if (m_Inner != nullptr)
        m_Inner->Finished(end);
    if (end.outcome == RunOutcome::OpenFailed) {
        // The port was tried: that is on record too, with the box that follows.
        Begin(end.port);
    } else if (!m_Record || m_Ended) {
        return;  // no port reached (the package at the start, a port not found)
    }
    m_Ended = true;
    m_Record->outcome = end.outcome;
    m_Record->pagesSent = end.pagesAccepted;
    if (end.pages > 0)
        m_Record->pages = end.pages;
    m_Record->durationMs = m_Services.clock.GetTickCount() - m_StartTick;
    // Every end is followed by its box (the dialog tells the end first, so that
    // the record is written before the box, which may be up when the program is
    // ended), or by none: the driver's cancels and time limits. A device gone
    // during the wait ends as a cancel does, without a box; gone during the
    // transfer, it ends with the transfer's failure box.
    const bool noBox = end.outcome == RunOutcome::Cancelled || end.outcome == RunOutcome::TimedOut ||
                       end.outcome == RunOutcome::PortNotFound ||
                       (end.outcome == RunOutcome::DeviceGone && !end.supportAdvised);
    m_BoxFollows = !noBox;
    if (!m_BoxFollows)
        Write();
}

void HistoryLineSplitter::Add(const char* bytes, size_t count)
{
    const char* end = bytes + count;
    while (bytes < end) {
        const char* lineEnd = static_cast<const char*>(std::memchr(bytes, '\n', size_t(end - bytes)));
        const char* stop = lineEnd != nullptr ? lineEnd : end;
        if (!m_Cut) {
            const size_t room = kHistoryLineLimit - m_Line.size();
            const size_t take = std::min(room, size_t(stop - bytes));
            m_Line.append(bytes, take);
            m_Cut = take < size_t(stop - bytes);
        }
        if (lineEnd == nullptr)
            return;
        Hand();
        bytes = lineEnd + 1;
    }
}

void HistoryLineSplitter::Finish()
{
    Hand();
}

void HistoryLineSplitter::Hand()
{
    if (m_Crlf && !m_Cut && !m_Line.empty() && m_Line.back() == '\r')
        m_Line.pop_back();
    if (!m_Line.empty())
        m_Each(m_Line);
    m_Line.clear();
    m_Cut = false;
}

std::vector<std::string> SplitHistoryLines(const std::string& text, bool crlf)
{
    std::vector<std::string> lines;
    const std::function<void(const std::string&)> keep = [&lines](const std::string& line) { lines.push_back(line); };
    HistoryLineSplitter splitter(crlf, keep);
    splitter.Add(text.data(), text.size());
    splitter.Finish();
    return lines;
}

#include "ui/terminal/FlashSession.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "common/Product.h"
#include "common/Version.h"
#include "serial/ComPorts.h"
#include "ui/terminal/ChoosePorts.h"
#include "ui/terminal/PackageCheck.h"
#include "ui/terminal/PortRun.h"

namespace {

// The COM numbers the system lists now; the look numbers new devices, as the
// window's scan does.
std::set<int> ListedPorts(ITerminalSystem& system)
{
    std::set<int> ports;
    const std::unique_ptr<IRunEnvironment> environment = system.MakeRunEnvironment();
    IPortSource& source = environment->Services().ports;
    if (!source.Open())
        return ports;
    std::string data;
    for (uint32_t index = 0; source.EnumValue(index, data); ++index)
        if (const int port = ComNumberOf(data))
            ports.insert(port);
    source.Close();
    return ports;
}

constexpr auto kLiveRefresh = std::chrono::milliseconds(250);
constexpr auto kQuietWait = std::chrono::milliseconds(1000);

// --no-remember: the settings as the run finds them, except that the window's
// remembered port is left as it is (the transfer writes it after an update).
class KeepRememberedPort final : public ISettingsStore {
public:
    explicit KeepRememberedPort(ISettingsStore& inner) : m_Inner(inner) {}
    int ReadInt(const std::string& section, const std::string& entry, int defaultValue) override
    {
        return m_Inner.ReadInt(section, entry, defaultValue);
    }
    bool WriteInt(const std::string& section, const std::string& entry, int value) override
    {
        if (section == product::kSettingsSection && entry == product::kComPortEntry)
            return true;
        return m_Inner.WriteInt(section, entry, value);
    }

private:
    ISettingsStore& m_Inner;
};

}  // namespace

struct FlashSession::Slot {
    int port = 0;
    std::string label;
    std::thread thread;
    PortRun* run = nullptr;        // the run under way, if any
    bool warned = false;           // told that its transfer goes on after a Ctrl-C
    bool interrupted = false;      // a run of it was cut short by Ctrl-C
    bool enter = false;            // Enter typed while it waits for the next Base
    SummaryRow row;
};

FlashSession::FlashSession(ITerminalSystem& system, IConsole& console, IInterrupts& interrupts, IClock& clock,
                           Settings settings)
    : m_System(system), m_Console(console), m_Interrupts(interrupts), m_Clock(clock), m_Settings(settings)
{
}

struct FlashSession::EnterLink {
    std::mutex mutex;
    FlashSession* session = nullptr;  // null once the session has ended
};

FlashSession::~FlashSession()
{
    RestoreEcho();
    if (m_Enter) {
        std::lock_guard<std::mutex> linked(m_Enter->mutex);
        m_Enter->session = nullptr;
    }
    for (auto& slot : m_Slots)
        if (slot->thread.joinable())
            slot->thread.join();
}

void FlashSession::Say(const std::string& port, const std::string& text, bool failure)
{
    ::Say(*m_Reporter, port, text, failure);
}

int FlashSession::Run(const TerminalOptions& options, const std::string& programDir)
{
    m_Options = options;
    // --all unattended: a port with no Base behind it must not hold the run for ever.
    if (options.all && !options.resetTimeoutGiven && !m_Console.InIsTerminal())
        m_Options.resetTimeoutMs = kUnattendedAllResetTimeoutMs;
    const Reporter::Mode mode = ReporterModeFor(options, m_Console);
    m_Reporter = std::make_unique<Reporter>(m_Console, mode, m_Clock, m_Settings.utcNow);

    m_ProgramDir = PackageFolder(options, programDir, m_Settings.pathSeparator);
    PackageCheckRequest request;
    request.programDir = m_ProgramDir;
    request.expectSha256 = options.expectSha256;
    request.sha256 = m_Settings.history != nullptr ? &m_Settings.history->sha256 : nullptr;
    request.trust = m_Settings.trust;
    PackageFacts package;
    if (!CheckPackage(m_System, *m_Reporter, request, package))
        return SummariseNoPort(RunOutcome::PackageInvalid, exitcode::kUsage);
    OutputStyle style;
    style.quiet = options.quiet;
    style.verbose = options.verbose;
    style.repeat = options.repeat;
    style.bell = options.repeat && !options.noBell && m_Console.OutIsTerminal();
    style.version = package.version;
    style.timeOfDay = m_Settings.timeOfDay;
    m_Reporter->SetStyle(style);
    if (m_Settings.history != nullptr) {
        if (!options.logFile.empty() && m_Settings.history->openLog)
            m_Log = m_Settings.history->openLog(options.logFile);
        m_HistoryServices.reset(new HistoryServices{m_Settings.history->store, m_Settings.history->sha256, m_Clock,
                                                    m_Settings.programName, KV73_VERSION_TEXT,
                                                    nullptr, nullptr, nullptr, nullptr});
        m_HistoryServices->alsoTo = m_Log.get();
        m_HistoryServices->describePort = m_Settings.history->describePort;
        m_HistoryServices->problem = [this](const HistoryWriteProblem& problem) { HistoryProblem(problem); };
    }
    const PortsChosen chosen = ChoosePorts(m_System, *m_Reporter, options);
    if (!chosen.chosen)
        return SummariseNoPort(RunOutcome::PortNotFound, chosen.noPorts ? exitcode::kFailed : exitcode::kUsage);
    std::vector<std::unique_ptr<Slot>> slots;
    for (const ChosenPort& port : chosen.ports) {
        auto slot = std::make_unique<Slot>();
        slot->port = port.number;
        slot->label = port.label;
        slot->row.port = port.label;
        slots.push_back(std::move(slot));
    }
    StartPorts(std::move(slots));
    WaitForPorts(mode == Reporter::Mode::Live);
    return Summarise();
}

void FlashSession::StartPorts(std::vector<std::unique_ptr<Slot>> slots)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Slots = std::move(slots);
    }
    for (auto& slot : m_Slots)
        m_Reporter->AddPort(slot->label);
    m_Interrupts.Start([this](StopRequest request) { OnInterrupt(request); });

    if (m_Options.repeat && m_Slots.size() == 1 && m_Console.InIsTerminal()) {
        StartEnterReader();
        // Within 80 columns, so that a terminal of that width keeps it on one line.
        Say("", "After each Base: plug in the next, or press Enter for another. Ctrl-C ends.", false);
    } else if (m_Options.repeat) {
        Say("", "After each Base: unplug it, plug in the next on the same port. Ctrl-C ends.", false);
    }

    for (auto& slot : m_Slots) {
        Slot* s = slot.get();
        s->thread = std::thread([this, s] { PortLoop(*s); });
    }
}

void FlashSession::StartEnterReader()
{
    // Enter starts the next Base. The reader blocks on standard input for the
    // program's whole life, so it is left to end with the process: it owns its
    // line source (the console goes with main) and reaches the session only
    // through the link, which the session cuts as it ends.
    m_Enter = std::make_shared<EnterLink>();
    m_Enter->session = this;
    // What is typed meanwhile would land in the live lines and break their redraw.
    m_EchoOff = m_Console.SetInputEcho(false);
    std::thread([link = m_Enter, input = m_Console.Input()] {
        std::string line;
        while (input->ReadLine(line)) {
            std::lock_guard<std::mutex> linked(link->mutex);
            FlashSession* session = link->session;
            if (session == nullptr)
                return;
            std::lock_guard<std::mutex> lock(session->m_Mutex);
            session->m_Slots.front()->enter = true;
            session->m_Changed.notify_all();
        }
    }).detach();
}

void FlashSession::WaitForPorts(bool live)
{
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        while (m_Finished < m_Slots.size()) {
            m_Changed.wait_for(lock, live ? kLiveRefresh : kQuietWait);
            lock.unlock();
            m_Reporter->Refresh();
            lock.lock();
        }
    }
    for (auto& slot : m_Slots)
        slot->thread.join();
    // Before the interrupts go back to ending the program at once.
    RestoreEcho();
    m_Interrupts.Stop();
}

void FlashSession::RestoreEcho()
{
    if (m_EchoOff)
        m_Console.SetInputEcho(true);
    m_EchoOff = false;
}

int FlashSession::Summarise()
{
    std::vector<SummaryRow> rows;
    bool interrupted = false;
    bool failed = false;
    bool terminated = false;
    {
        // The interrupts have stopped; the lock only keeps the rule that m_Mutex guards it.
        std::lock_guard<std::mutex> lock(m_Mutex);
        terminated = m_Terminated;
    }
    for (const auto& slot : m_Slots) {
        rows.push_back(slot->row);
        interrupted = interrupted || slot->interrupted;
        failed = failed || slot->row.failed > 0 || !slot->row.result;
    }
    m_Reporter->Summary(rows, m_Options.repeat);
    // Written before the exit code is given: a script reads them together.
    m_Reporter->Flush();
    // A SIGTERM reads as Ctrl-C does, with its own code: a transfer it let finish
    // says what became of its Base, as after Ctrl-C.
    if (interrupted)
        return terminated ? exitcode::kTerminated : exitcode::kInterrupted;
    return failed ? exitcode::kFailed : exitcode::kUpdated;
}

int FlashSession::SummariseNoPort(RunOutcome why, int exitCode)
{
    // A script always gets its summary, whatever stopped the session.
    SummaryRow row;
    row.result = why;
    m_Reporter->Summary({row}, m_Options.repeat);
    m_Reporter->Flush();
    return exitCode;
}

void FlashSession::PortLoop(Slot& slot)
{
    for (;;) {
        std::string error;
        const std::string folder = m_System.MakePrivateFolder(error);
        if (folder.empty()) {
            // No run can begin, yet the port was named: it gets its start and its outcome.
            FlashEvent event;
            event.port = slot.label;
            event.stage = Stage::Start;
            m_Reporter->Report(event);
            Say(slot.label, "Unable to create the temporary firmware file.\n" + error, true);
            event.stage = Stage::Result;
            event.result = RunOutcome::ImageFailed;
            event.failure = true;
            m_Reporter->Report(event);
            std::lock_guard<std::mutex> lock(m_Mutex);
            slot.row.result = RunOutcome::ImageFailed;
            ++slot.row.ends[RunOutcome::ImageFailed];
            ++slot.row.failed;
            break;
        }
        std::unique_ptr<IRunEnvironment> environment = m_System.MakeRunEnvironment();
        const std::string before = m_Options.repeat ? m_System.DeviceIdentity(slot.port) : std::string();
        PortRunConfig config;
        config.port = slot.port;
        config.label = slot.label;
        config.programDir = m_ProgramDir;
        config.tempDir = folder;
        config.resetTimeoutMs = m_Options.resetTimeoutMs;
        config.packageTurn = &m_PackageTurn;
        config.history = m_HistoryServices.get();
        config.expectSha256 = m_Options.expectSha256;
        config.sha256 = m_Settings.history != nullptr ? &m_Settings.history->sha256 : nullptr;
        config.trust = m_Settings.trust;
        config.holdersOf = [this](const std::string& device) { return m_System.HoldersOf(device); };
        const RunServices& given = environment->Services();
        KeepRememberedPort keepRemembered(given.settings);
        ISettingsStore& settings = m_Options.noRemember ? static_cast<ISettingsStore&>(keepRemembered) : given.settings;
        const RunServices services{given.clock, settings,         given.files, given.serial,
                                   given.ports, given.peers,      given.lineIdle, given.timer};
        PortRun run(services, config, *m_Reporter);
        bool stopping = false;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            stopping = m_Stopping;
            if (stopping) {
                // Ctrl-C came before this run began: an interrupt, not a failure.
                slot.interrupted = true;
            } else {
                slot.run = &run;
                slot.warned = false;
            }
        }
        if (stopping) {
            m_System.RemoveFolder(folder);
            break;
        }
        const RunOutcome outcome = run.Run();
        m_System.RemoveFolder(folder);
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            slot.run = nullptr;
            // An interrupt may be calling the run outside the lock: it ends first.
            m_Changed.wait(lock, [this] { return m_RunCalls == 0; });
            slot.row.result = outcome;
            slot.row.pagesSent = run.PagesSent();
            slot.row.pages = run.Pages();
            slot.row.elapsedMs = run.ElapsedMs();
            ++slot.row.ends[outcome];
            if (Succeeded(outcome))
                ++slot.row.updated;
            else if (Interrupted(outcome))
                slot.interrupted = true;
            else
                ++slot.row.failed;
        }
        // A name that led nowhere at the start is never watched for a next Base.
        if (!m_Options.repeat || slot.port == kNoPort || !WaitForNextBase(slot, before))
            break;
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_Finished;
    m_Changed.notify_all();
}

bool FlashSession::WaitForNextBase(Slot& slot, const std::string& before)
{
    FlashEvent event;
    event.stage = Stage::Next;
    event.port = slot.label;
    event.message = "waiting for the next Base";
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Stopping)
            return false;
        event.updated = slot.row.updated;
        event.failed = slot.row.failed;
        slot.enter = false;
    }
    // A Base that brings an adapter of its own comes up as a port of its own (each
    // adapter keeps its COM number): this loop does not take it, but says so,
    // rather than wait in silence with a Base connected. The ports there before
    // the wait is told are the ones not to name.
    std::set<int> known = ListedPorts(m_System);
    m_Reporter->Report(event);
    // The next Base is another device: one that comes after this one went away, or
    // (where a system tells them apart) one that differs from it.
    bool gone = false;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            m_Changed.wait_for(lock, std::chrono::milliseconds(m_Settings.nextBasePollMs),
                               [&] { return m_Stopping || slot.enter; });
            if (m_Stopping)
                return false;
            if (slot.enter)
                return true;
        }
        const std::string now = m_System.DeviceIdentity(slot.port);
        if (now.empty()) {
            gone = true;
            // Looked for only while this port is empty, where the next Base is awaited.
            for (const int port : ListedPorts(m_System)) {
                if (!known.insert(port).second)
                    continue;
                FlashEvent notice;
                notice.stage = Stage::Notice;
                notice.port = slot.label;
                notice.message = ComPortName(port) + " has come up while " + slot.label +
                                 " waits for its next Base. It is another device, which keeps a COM number of its "
                                 "own, so this loop does not take it; update it with --port " + ComPortName(port) + ".";
                m_Reporter->Report(notice);
            }
        } else if (gone || now != before) {
            return true;
        }
    }
}

void FlashSession::OnInterrupt(StopRequest request)
{
    // Decided under the session's lock, carried out after it (see the lock order in
    // FlashSession.h): the output and a run's own locks may wait on others.
    std::vector<std::string> warned;
    std::vector<std::pair<PortRun*, bool>> calls;  // a run, and whether to stop its transfer
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stopping = true;
        m_Terminated = m_Terminated || request == StopRequest::Terminate;
        for (auto& slot : m_Slots) {
            if (slot->run == nullptr)
                continue;
            const PortRun::Phase phase = slot->run->CurrentPhase();
            if (phase == PortRun::Phase::Transferring) {
                if (!slot->warned) {
                    slot->warned = true;
                    warned.push_back(slot->label);
                } else {
                    calls.emplace_back(slot->run, true);
                }
            } else if (phase != PortRun::Phase::Done) {
                calls.emplace_back(slot->run, false);
            }
        }
        if (!calls.empty())
            ++m_RunCalls;  // the runs stay until these calls are over
        m_Changed.notify_all();
    }
    // The runs first: what reaches a Base must not wait for the output.
    if (!calls.empty()) {
        for (const auto& [run, stop] : calls) {
            if (stop)
                run->StopTransfer();
            else
                run->Cancel();
        }
        std::lock_guard<std::mutex> lock(m_Mutex);
        --m_RunCalls;
        m_Changed.notify_all();
    }
    for (const std::string& label : warned)
        Say(label,
            "The transfer goes on: a Base left half-written needs another update before it works again. "
            "Press Ctrl-C again to stop it anyway.",
            true);
}

void FlashSession::HistoryProblem(const HistoryWriteProblem& problem)
{
    // Once a session for each file (the history, the --log): the updates go on as they would have.
    {
        std::lock_guard<std::mutex> lock(m_ProblemsMutex);
        if (!m_ProblemsSaid.insert(problem.store).second)
            return;
    }
    Say("", problem.Text() + ". The updates themselves are not affected.", true);
}

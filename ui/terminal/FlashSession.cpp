#include "ui/terminal/FlashSession.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/Product.h"
#include "common/Version.h"
#include "bootloader/Protocol.h"
#include "serial/ComPorts.h"
#include "ui/CVELT_UpdateDlg.h"
#include "ui/terminal/JsonOutput.h"
#include "ui/terminal/PortRun.h"
#include "ui/terminal/SetupCommands.h"
#include "ui/terminal/TerminalHost.h"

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

// A port list that is there and empty: the package check needs no port.
class NoPorts final : public IPortSource {
public:
    bool Open() override { return true; }
    bool EnumValue(uint32_t, std::string&) override { return false; }
    void Close() override {}
};

// Hands the package check's boxes to the reporter, under no port. Each of them
// warns: the check has no success box.
class PackageView final : public ITerminalView {
public:
    explicit PackageView(IFlashEvents& events) : m_Events(events) {}
    void OnMessage(const std::string& text, const std::string& caption) override
    {
        FlashEvent event;
        event.stage = Stage::Message;
        event.caption = caption;
        event.message = text;
        event.failure = true;
        m_Events.Report(event);
    }

private:
    IFlashEvents& m_Events;
};

// Whether the dialog found the package unusable as it started.
class PackageVerdict final : public NoRunObserver {
public:
    void Finished(const RunEnd& end) override { invalid = invalid || end.outcome == RunOutcome::PackageInvalid; }

    bool invalid = false;
};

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

std::string WithSeparator(std::string dir, char separator)
{
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\')
        dir += separator;
    return dir;
}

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
    FlashEvent event;
    event.stage = Stage::Notice;
    event.port = port;
    event.message = text;
    event.failure = failure;
    m_Reporter->Report(event);
}

int FlashSession::List(bool json)
{
    const std::vector<PortListing> ports = m_System.ListPorts();
    if (ports.empty()) {
        const std::string problem = m_System.PortsProblem();
        if (!problem.empty()) {
            Say("", problem, true);
            return exitcode::kFailed;
        }
    }
    if (json) {
        const int64_t timeMs = m_Settings.utcNow();
        for (const PortListing& port : ports) {
            nlohmann::ordered_json object = jsonline::Begin(timeMs);
            object["port"] = ComPortName(port.port);
            if (!port.device.empty())
                object["device"] = port.device;
            if (!port.heldBy.empty())
                object["held_by"] = port.heldBy;
            // The history's names for the ids and the serial number.
            const std::pair<const char*, const std::string*> usb[] = {
                {"usb_vendor", &port.usb.vendorId},         {"usb_product", &port.usb.productId},
                {"usb_serial", &port.usb.serial},           {"usb_manufacturer", &port.usb.manufacturer},
                {"usb_product_name", &port.usb.product}};
            for (const auto& [key, value] : usb)
                if (!value->empty())
                    object[key] = *value;
            if (port.latencyTimerMs >= 0)
                object["latency_timer_ms"] = port.latencyTimerMs;
            m_Console.Out(jsonline::Line(object));
        }
        return exitcode::kUpdated;
    }
    if (ports.empty()) {
        m_Console.Out(std::string(kNoPortsInstalledText) + "\n");
        return exitcode::kUpdated;
    }
    for (const PortListing& port : ports) {
        std::string line = ComPortName(port.port);
        line.append(line.size() < 7 ? 7 - line.size() : 1, ' ');
        line += port.device.empty() ? std::string("-") : port.device;
        if (!port.usb.vendorId.empty()) {
            line += "  USB " + port.usb.vendorId + ":" + port.usb.productId;
            if (!port.usb.serial.empty())
                line += " serial " + port.usb.serial;
            const bool both = !port.usb.manufacturer.empty() && !port.usb.product.empty();
            const std::string words = port.usb.manufacturer + (both ? " " : "") + port.usb.product;
            if (!words.empty())
                line += " (" + words + ")";
        }
        if (!port.heldBy.empty())
            line += "  (held by " + port.heldBy + ")";
        // -v: what the system's entry for the number holds, where that is not the
        // device itself, and the adapter's latency timer.
        std::string more;
        if (m_Options.verbose && !port.link.empty() && port.link != port.device)
            more = "entry " + port.link;
        if (m_Options.verbose && port.latencyTimerMs >= 0)
            more += (more.empty() ? "" : ", ") + std::string("latency timer ") + std::to_string(port.latencyTimerMs) +
                    " ms";
        if (!more.empty())
            line += "\n       " + more;
        m_Console.Out(line + "\n");
    }
    return exitcode::kUpdated;
}

bool FlashSession::CheckPackage(const std::string& programDir, PackageFacts* facts)
{
    // The window's own start-up reads and checks the files; so does this, once,
    // before any port is touched.
    std::unique_ptr<IRunEnvironment> environment = m_System.MakeRunEnvironment();
    RunServices& s = environment->Services();
    NoPorts noPorts;
    PackageView view(*m_Reporter);
    PackageVerdict verdict;
    TerminalHost host(view, s.timer);
    UpdateDlgServices services{host, s.clock, s.settings, s.files, s.serial, noPorts, s.peers, &s.lineIdle};
    services.observer = &verdict;
    CVELT_UpdateDlg dlg(services, kNoCommandLinePort);
    dlg.m_ProgramDir = programDir;
    dlg.OnInitDialog();
    bool usable = !verdict.invalid && dlg.CheckFirmwareSize();
    if (usable)
        m_PackageVersion = dlg.m_FirmwareVersion;
    PackageFacts known;
    // Read once more only when the digest is asked for: each open of the package
    // could lock another program's run out of it for that moment.
    if (usable && m_Settings.history != nullptr && (facts != nullptr || !m_Options.expectSha256.empty())) {
        known.version = dlg.m_FirmwareVersion;
        known.file = dlg.m_FirmwareFile;
        known.digest = DigestFirmware(s.files, programDir + dlg.m_FirmwareFile, m_Settings.history->sha256);
        known.pages = int((known.digest.size + protocol::kPageSize - 1) / protocol::kPageSize);
        if (!m_Options.expectSha256.empty() && known.digest.sha256 != m_Options.expectSha256) {
            Say("", "The firmware file " + dlg.m_FirmwareFile + " is not the one expected: its SHA-256 is " +
                        (known.digest.read ? known.digest.sha256 : std::string("unknown (it could not be read)")) +
                        ", not " + m_Options.expectSha256 + ". Nothing was sent to any Base.",
                true);
            dlg.OnDestroy();
            return false;
        }
    } else if (usable && !m_Options.expectSha256.empty()) {
        Say("", "--expect-sha256: this system cannot make a SHA-256. Nothing was sent to any Base.", true);
        usable = false;
    }
    if (facts != nullptr)
        *facts = known;
    dlg.OnDestroy();
    if (!usable)
        Say("", "Nothing was sent to any Base. The folder " + (programDir.empty() ? "./" : programDir) +
                    " must hold Tarnel_KV73_Base.txt and the firmware file it names; --dir names another folder.",
            true);
    return usable;
}

bool FlashSession::ChoosePorts(const FlashOptions& options, std::vector<std::unique_ptr<Slot>>& slots)
{
    std::vector<std::pair<int, std::string>> chosen;
    PortChoice choice = PortChoice::Option;
    // Without a way to number ports, none can be chosen: say what is missing.
    const std::string problem = m_System.PortsProblem();
    if (!problem.empty()) {
        Say("", problem, true);
        m_NoPorts = true;
        return false;
    }
    if (!options.ports.empty()) {
        for (const PortArgument& argument : options.ports) {
            int number = argument.number;
            if (number == 0) {
                const PortLookup found = m_System.FindPort(argument.device, argument.usbSerial);
                if (found.port == 0 && !found.missing) {
                    Say("", found.error, true);
                    return false;
                }
                // Nothing there by that name: the run finds no port, as it does for
                // a COM number with nothing behind it (kNoPort is never listed).
                number = found.port != 0 ? found.port : kNoPort;
            }
            chosen.emplace_back(number, argument.number != 0 ? ComPortName(number) : argument.text);
        }
    } else {
        const std::vector<PortListing> listed = m_System.ListPorts();
        if (listed.empty()) {
            Say("", kNoPortsInstalledText, true);
            Say("", "Connect the Base, check that its USB driver is installed, and run the command again.", true);
            m_NoPorts = true;
            return false;
        }
        if (options.all) {
            choice = PortChoice::All;
            for (const PortListing& port : listed)
                chosen.emplace_back(port.port, ComPortName(port.port));
        } else {
            choice = PortChoice::Remembered;
            const int remembered = m_System.RememberedPort();
            for (const PortListing& port : listed)
                if (port.port == remembered)
                    chosen.emplace_back(port.port, ComPortName(port.port));
            if (chosen.empty() && listed.size() == 1) {
                choice = PortChoice::OnlyPort;
                chosen.emplace_back(listed[0].port, ComPortName(listed[0].port));
            }
            if (chosen.empty()) {
                std::string names;
                for (const PortListing& port : listed)
                    names += (names.empty() ? "" : ", ") + ComPortName(port.port);
                Say("", "Several serial ports are installed (" + names +
                            ") and none was used for an update before: choose with --port, or use --all.",
                    true);
                return false;
            }
        }
    }
    std::map<int, std::string> seen;  // the first name given for each port
    std::map<std::string, std::string> devices;  // the first name given for each device
    std::set<std::string> missing;  // the names that lead nowhere
    for (const auto& [number, label] : chosen) {
        if (number == kNoPort && !missing.insert(label).second) {
            Say("", label + " is given twice; each Base needs a port of its own.", true);
            return false;
        }
        const auto [first, isNew] = number == kNoPort ? std::make_pair(seen.end(), true) : seen.emplace(number, label);
        if (!isNew) {
            Say("", (first->second == label ? label + " is given twice"
                                            : label + " and " + first->second + " are the same port (" +
                                                  ComPortName(number) + ")") +
                        "; each Base needs a port of its own.",
                true);
            return false;
        }
        // Two COM numbers that lead to one device would be two runs on one Base.
        const std::string device = number == kNoPort ? std::string() : m_System.DeviceOfPort(number);
        const auto [firstOfDevice, isNewDevice] = devices.emplace(device, label);
        if (!device.empty() && !isNewDevice) {
            Say("", label + " and " + firstOfDevice->second + " are the same port (" + device +
                        "); each Base needs a port of its own.",
                true);
            return false;
        }
        auto slot = std::make_unique<Slot>();
        slot->port = number;
        slot->label = label;
        slot->row.port = label;
        slots.push_back(std::move(slot));
    }
    // Why these ports, in one line before the runs: a remembered port may not be
    // the one the user has in mind.
    std::string names;
    for (const auto& [number, label] : chosen)
        names += (names.empty() ? "" : ", ") + label;
    FlashEvent event;
    event.stage = Stage::Notice;
    event.choice = choice;
    switch (choice) {
    case PortChoice::Remembered:
        event.message = "using " + names + ", remembered from the last update";
        break;
    case PortChoice::OnlyPort:
        event.message = "using " + names + ", the only port found";
        break;
    case PortChoice::All:
        event.message = "using " + names + " (--all)";
        break;
    default:
        event.message = "using " + names + " (--port)";
        break;
    }
    m_Reporter->Report(event);
    return true;
}

int FlashSession::Run(const FlashOptions& options, const std::string& programDir)
{
    m_Options = options;
    // --all unattended: a port with no Base behind it must not hold the run for ever.
    if (options.all && !options.resetTimeoutGiven && !m_Console.InIsTerminal())
        m_Options.resetTimeoutMs = kUnattendedAllResetTimeoutMs;
    // -q has no progress to draw: its few lines are plain ones.
    const Reporter::Mode mode = options.json                                 ? Reporter::Mode::Json
                                : !options.quiet && m_Console.OutIsTerminal() ? Reporter::Mode::Live
                                                                             : Reporter::Mode::Plain;
    m_Reporter = std::make_unique<Reporter>(m_Console, mode, m_Clock, m_Settings.utcNow);
    if (options.list)
        return List(options.json);

    if (options.history)
        return History();
    if (options.udevRule)
        return PrintUdevRule(m_System, m_Console, options.ports.front());
    if (options.doctor)
        return RunDoctor(m_System, m_Console);

    m_ProgramDir = options.dir.empty() ? programDir : WithSeparator(options.dir, m_Settings.pathSeparator);
    if (options.check)
        return Check(m_ProgramDir);
    if (!CheckPackage(m_ProgramDir))
        return SummariseNoPort(RunOutcome::PackageInvalid, exitcode::kUsage);
    OutputStyle style;
    style.quiet = options.quiet;
    style.verbose = options.verbose;
    style.repeat = options.repeat;
    style.bell = options.repeat && !options.noBell && m_Console.OutIsTerminal();
    style.version = m_PackageVersion;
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
        m_HistoryServices->problem = [this](const std::string& problem) { HistoryProblem(problem); };
    }
    std::vector<std::unique_ptr<Slot>> slots;
    if (!ChoosePorts(options, slots))
        return SummariseNoPort(RunOutcome::PortNotFound, m_NoPorts ? exitcode::kFailed : exitcode::kUsage);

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

void FlashSession::HistoryProblem(const std::string& problem)
{
    // Once a session for each file (the history, the --log): the updates go on as they would have.
    {
        std::lock_guard<std::mutex> lock(m_ProblemsMutex);
        if (!m_ProblemsSaid.insert(problem.substr(0, problem.find(" could not be written"))).second)
            return;
    }
    Say("", problem + ". The updates themselves are not affected.", true);
}

int FlashSession::Check(const std::string& programDir)
{
    PackageFacts facts;
    if (!CheckPackage(programDir, &facts))
        return exitcode::kUsage;
    const bool digested = facts.digest.read && !facts.digest.sha256.empty();
    if (m_Options.json) {
        nlohmann::json object;
        object["package_version"] = facts.version;
        object["firmware_file"] = facts.file;
        object["firmware_size"] = facts.digest.read ? nlohmann::json(facts.digest.size) : nlohmann::json();
        object["pages"] = facts.digest.read ? nlohmann::json(facts.pages) : nlohmann::json();
        object["firmware_sha256"] = digested ? nlohmann::json(facts.digest.sha256) : nlohmann::json();
        m_Console.Out(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    } else {
        m_Console.Out("Version:   " + facts.version + "\n");
        m_Console.Out("Firmware:  " + facts.file + "\n");
        if (facts.digest.read) {
            m_Console.Out("Size:      " + std::to_string(facts.digest.size) + " bytes, " + std::to_string(facts.pages) +
                          (facts.pages == 1 ? " page\n" : " pages\n"));
        }
        m_Console.Out("SHA-256:   " + (digested ? facts.digest.sha256 : std::string("unknown")) + "\n");
    }
    return exitcode::kUpdated;
}

int FlashSession::History()
{
    if (m_Settings.history == nullptr) {
        Say("", "This program keeps no update history.", true);
        return exitcode::kFailed;
    }
    std::vector<std::string> lines;
    std::string error;
    if (!m_Settings.history->store.ReadLines(lines, error)) {
        Say("", "The update history " + m_Settings.history->store.Location() + " could not be read: " + error, true);
        return exitcode::kFailed;
    }
    // Newest last: runs on several ports end (and are written) in another order than they began.
    std::vector<std::pair<RecordSummary, const std::string*>> records;
    for (const std::string& line : lines) {
        RecordSummary record;
        if (ReadRecordLine(line, record))  // a line of another kind (or cut short by a full disk) is left out
            records.emplace_back(record, &line);
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const auto& a, const auto& b) { return a.first.time < b.first.time; });
    for (const auto& [record, line] : records) {
        if (!m_Options.since.empty() && record.time.compare(0, m_Options.since.size(), m_Options.since) < 0)
            continue;
        if (!m_Options.ports.empty()) {
            bool match = false;
            for (const PortArgument& port : m_Options.ports)
                match = match || (port.number != 0        ? record.port == ComPortName(port.number)
                                  : !port.usbSerial.empty() ? record.usbSerial == port.usbSerial
                                                            : record.device == port.device);
            if (!match)
                continue;
        }
        if (m_Options.json) {
            m_Console.Out(*line + "\n");
            continue;
        }
        std::string text = record.time + "  " + (record.port.empty() ? std::string("-") : record.port) + "  " +
                           record.outcome + "  " + std::to_string(record.pagesSent) + "/" +
                           std::to_string(record.pages) + " pages  " + record.packageVersion + "  " +
                           record.firmwareFile;
        if (!record.sha256.empty())
            text += "  sha256 " + record.sha256.substr(0, 16);
        m_Console.Out(text + "\n");
    }
    return exitcode::kUpdated;
}

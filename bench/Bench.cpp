// kv73-bench: how close a whole update comes to the time the protocol itself takes.
//
// Each run is a real update of the Linux program: the update dialog in its Qt window
// (offscreen, with every repaint the transfer asks for), the real clock and files,
// CRS232 over a pseudo-terminal to kv73-base-sim in line-paced mode, where every
// character takes 10 bits at the line's speed and the program's bytes wait in the
// terminal as in a UART's transmit queue until the line has carried the ones
// before. The run's wall time counts the
// program's own work: the start of the run (wake-up commands, page image) and the
// transfer up to its closing message box; the wait for the user's reset and the
// timer ticks before the boot loader answers are the user's time, not the program's.
//
// Two floors for the same run, from the bytes that actually crossed the line:
//   serial floor   every mandated wait plus the wire time of every byte, one after
//                  the other (a host whose writes return only when the bytes are out);
//   overlap floor  the same waits and bytes when a write returns at once and the
//                  bytes go out while the host waits (what a pseudo-terminal, a USB
//                  serial adapter and a UART's transmit queue all do).
// A ratio to the overlap floor near 1 means the program adds almost nothing.
//
// The terminal updater (kv73-flash, --flash PATH) is measured as a whole process:
// one Base alone, then eight Bases updated in parallel by one process, each on its
// own kv73-base-sim. Eight lines cost eight times the waits of one only if the
// program spins or serialises them; the ratio of the two wall times shows that, and
// the process's CPU time (from wait4) per Base shows what its waits cost. Then 32
// and 64 Bases at once, all from one kv73-base-sim --bases N, against one Base from
// the same kind of simulator (targets: at most 1.05 times its wall time, at most
// 0.5 % of a core per Base).
//
// Last, four programs side by side, 64 pages each: the Linux window (the 64-page run
// above), kv73-flash (the one-Base run), and, with --win-exe/--win-flash, the win64
// KV73Update.exe (driven by kv73-ui-driver.exe) and KV73Flash.exe under wine64 in a
// throw-away prefix. Their page periods come from the simulated Base's own notes, so
// Wine's start-up is not in them; their CPU time from wait4 and /proc.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>

#include "common/SettingsStore.h"
#include "bootloader/Protocol.h"
#include "firmware/SystemFileSystem.h"
#include "serial/LineWait.h"
#include "serial/SystemClock.h"
#include "serial/posix/SystemSerialDriver.h"
#include "tests/doubles/FakeDialogHost.h"
#include "tests/doubles/FakePeerNotices.h"
#include "tests/doubles/FakePortSource.h"
#include "tests/doubles/MemorySettings.h"
#include "ui/CVELT_UpdateDlg.h"
#include "ui/ControlIds.h"
#include "ui/ForwardingDialogHost.h"
#include "ui/qt/QtDialogHost.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPort = 7;
constexpr double kBitsPerChar = 10.0;  // 8N1

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double WireMs(size_t bytes, double baud) { return double(bytes) * kBitsPerChar * 1000.0 / baud; }

// Thrown to main, so that the simulators, the programs and Wine's server that a
// run started are ended on the way (their destructors), not left running.
struct Failure {
    std::string what;
};

[[noreturn]] void Fail(const std::string& what)
{
    throw Failure{what};
}

std::string MakeFirmware(size_t length)
{
    std::string bytes(length, '\0');
    uint32_t x = 0x9E3779B9u;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return bytes;
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out)
        Fail("cannot write " + path.string());
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// CPU time (user and system) of a whole process so far, from /proc: clock ticks
// (10 ms), ample over a transfer of seconds. -1 when it cannot be read.
double ProcessCpuMs(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const size_t close = stat.rfind(')');  // the name may hold spaces
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return double(utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// kv73-base-sim on a pseudo-terminal, linked into the port map, line-paced: the
// updater's bytes leave its terminal no faster than the line carries them. A
// thread reads its notes and stamps each accepted page with the time and the CPU
// time so far of the processes being watched (the updater, Wine's server).
class BaseSim {
public:
    struct Page {
        Clock::time_point at;
        double cpuMs[2];
    };

    // One Base on `link`; or, with `bases` > 0, that many in one process (--bases),
    // `link` holding {n} and the first Base's notes read.
    BaseSim(const std::string& tool, const fs::path& link, const fs::path& image, int bases = 0)
    {
        const std::string count = std::to_string(bases);
        m_PagePrefix = bases > 0 ? "slot 1 base 1: page " : "base: page ";
        const std::string ready = bases > 0 ? "slot " + count + " base " + count + ": link:" : "link:";
        int out[2];
        if (pipe(out) != 0)
            Fail("pipe");
        m_Pid = fork();
        if (m_Pid < 0)
            Fail("fork");
        if (m_Pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(out[1], STDERR_FILENO);  // never the bench's own output, which it could hold open
            // Not the bench's terminal: Enter there would press the reset button.
            const int none = open("/dev/null", O_RDONLY);
            if (none > STDIN_FILENO) {
                dup2(none, STDIN_FILENO);
                close(none);
            }
            close(out[0]);
            close(out[1]);
            if (bases > 0)
                execl(tool.c_str(), tool.c_str(), "--line-paced", "--reset-delay", "0", "--bases", count.c_str(),
                      "--updates", count.c_str(), "--link", link.c_str(), "--image", image.c_str(),
                      static_cast<char*>(nullptr));
            else
                execl(tool.c_str(), tool.c_str(), "--line-paced", "--reset-delay", "0", "--exit-after-update",
                      "--link", link.c_str(), "--image", image.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        // Ready once it has printed its link.
        std::string seen;
        char c;
        while (seen.find(ready) == std::string::npos || seen.back() != '\n') {
            if (read(out[0], &c, 1) != 1)
                Fail("kv73-base-sim did not start (" + tool + ")");
            seen += c;
        }
        m_Out = out[0];
        m_Reader = std::thread([this] { ReadNotes(); });
    }
    ~BaseSim()
    {
        kill(m_Pid, SIGTERM);
        waitpid(m_Pid, nullptr, 0);
        m_Reader.join();
        close(m_Out);
    }

    // The processes whose CPU time each accepted page samples (0: none).
    void Watch(pid_t first, pid_t second = 0)
    {
        m_Watched[0] = first;
        m_Watched[1] = second;
    }
    std::vector<Page> Pages()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Pages;
    }
    // The last lines it printed, for a failure's report.
    std::string Tail()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::string tail;
        for (size_t i = m_Lines.size() > 12 ? m_Lines.size() - 12 : 0; i < m_Lines.size(); ++i)
            tail += "  " + m_Lines[i] + "\n";
        return tail;
    }

private:
    void ReadNotes()
    {
        std::string line;
        char buffer[512];
        ssize_t n;
        while ((n = read(m_Out, buffer, sizeof buffer)) > 0) {
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] != '\n') {
                    line += buffer[i];
                    continue;
                }
                {
                    std::lock_guard<std::mutex> lock(m_Mutex);
                    m_Lines.push_back(line);
                }
                if (line.compare(0, m_PagePrefix.size(), m_PagePrefix) == 0 && line.size() > 9 &&
                    line.compare(line.size() - 9, 9, " accepted") == 0) {
                    Page page{Clock::now(), {-1, -1}};
                    for (int w = 0; w < 2; ++w)
                        if (const pid_t pid = m_Watched[w])
                            page.cpuMs[w] = ProcessCpuMs(pid);
                    std::lock_guard<std::mutex> lock(m_Mutex);
                    m_Pages.push_back(page);
                }
                line.clear();
            }
        }
    }

    pid_t m_Pid = -1;
    int m_Out = -1;
    std::string m_PagePrefix;
    std::atomic<pid_t> m_Watched[2] = {0, 0};
    std::mutex m_Mutex;
    std::vector<Page> m_Pages;
    std::vector<std::string> m_Lines;
    std::thread m_Reader;
};

// One program's update as the simulated Base saw it: the page period from the
// first accepted page to the last, and the CPU time of the watched processes over
// that same stretch.
struct PageStretch {
    int pages = 0;
    double msPerPage = 0;
    double medianMs = 0, maxMs = 0;   // of the periods between one page and the next
    // Medians of the periods that end with pages 1, 5, 9 ... (the window repaints
    // whole before sending them) and of the others.
    double everyFourthMs = 0, othersMs = 0;
    double cpuPercent[2] = {-1, -1};  // of the stretch's wall time
};

PageStretch StretchOf(const std::vector<BaseSim::Page>& pages)
{
    PageStretch s;
    s.pages = int(pages.size());
    if (pages.size() < 2)
        return s;
    const double wall = Ms(pages.back().at - pages.front().at);
    s.msPerPage = wall / double(pages.size() - 1);
    std::vector<double> periods, fourth, others;
    for (size_t i = 1; i < pages.size(); ++i) {
        periods.push_back(Ms(pages[i].at - pages[i - 1].at));
        (i % 4 == 0 ? fourth : others).push_back(periods.back());  // pages[i] is page i + 1
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    s.everyFourthMs = median(fourth);
    s.othersMs = median(others);
    std::sort(periods.begin(), periods.end());
    s.medianMs = periods[periods.size() / 2];
    s.maxMs = periods.back();
    for (int w = 0; w < 2; ++w)
        if (pages.front().cpuMs[w] >= 0 && pages.back().cpuMs[w] >= 0)
            s.cpuPercent[w] = 100.0 * (pages.back().cpuMs[w] - pages.front().cpuMs[w]) / wall;
    return s;
}

struct RunResult {
    double startMs = 0;     // "Begin Update": wake-up commands, page image
    double transferMs = 0;  // the transfer, from the boot loader's answer to its message box
    double serialFloorMs = 0;
    double overlapFloorMs = 0;
    int sends = 0;
    std::vector<double> pageMs;  // from one page's start to the next's
    std::vector<double> hostMs;  // each page's window work: progress line to pumped message
    double cpuMs = 0;            // the process's CPU time over the start and the transfer
    PageStretch stretch;         // as the simulated Base saw it
};

double SelfCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The window as the dialog sees it, with a stopwatch on the calls of each page:
// from setting the progress line to the end of the pumped message.
class TimedHost final : public ForwardingDialogHost {
public:
    TimedHost(IDialogHost& window, RunResult& result) : ForwardingDialogHost(window), m_result(result) {}

    bool startPosted = false;
    std::vector<std::string> boxes;  // the texts of the message boxes shown
    double boxMs = 0;                // time spent in them, waiting for the user

    void SetItemText(int id, const std::string& text) override
    {
        if (id == ids::kPageProgressLine && !text.empty())
            m_pageStart = Clock::now();
        ForwardingDialogHost::SetItemText(id, text);
    }
    int ShowMessageBox(const std::string& text, const char* caption, unsigned type) override
    {
        boxes.push_back(text);
        const auto start = Clock::now();
        const int answer = ForwardingDialogHost::ShowMessageBox(text, caption, type);
        boxMs += Ms(Clock::now() - start);
        return answer;
    }
    void PostToSelf(unsigned message) override
    {
        startPosted = startPosted || message == WM_START_TRANSFER;
        ForwardingDialogHost::PostToSelf(message);
    }
    void PumpMessage() override
    {
        // The transfer pumps one message for each new page: the page periods.
        const auto now = Clock::now();
        if (m_lastPage != Clock::time_point{})
            m_result.pageMs.push_back(Ms(now - m_lastPage));
        m_lastPage = now;
        ForwardingDialogHost::PumpMessage();
        if (m_pageStart != Clock::time_point{})
            m_result.hostMs.push_back(Ms(Clock::now() - m_pageStart));
        m_pageStart = {};
    }

private:
    RunResult& m_result;
    Clock::time_point m_lastPage{};
    Clock::time_point m_pageStart{};
};

// The dialog's handlers as the window calls them; times the transfer, which runs
// inside the handler of the posted start message.
class TimedEvents final : public DialogEventsOf<CVELT_UpdateDlg> {
public:
    TimedEvents(CVELT_UpdateDlg& dialog, TimedHost& host) : DialogEventsOf(dialog), m_host(host) {}

    double transferMs = -1;  // set once the transfer has run

    int OnAppMessage(unsigned message) override
    {
        if (message != WM_START_TRANSFER)
            return DialogEventsOf::OnAppMessage(message);
        const double boxesBefore = m_host.boxMs;
        const auto start = Clock::now();
        const int result = DialogEventsOf::OnAppMessage(message);
        transferMs = Ms(Clock::now() - start) - (m_host.boxMs - boxesBefore);
        return result;
    }

private:
    TimedHost& m_host;
};

// Answers every message box as soon as it shows, as a user would, only faster.
class BoxAnswerer final : public QObject {
public:
    BoxAnswerer() { QApplication::instance()->installEventFilter(this); }
    ~BoxAnswerer() override { QApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* box = qobject_cast<QMessageBox*>(watched))
                QMetaObject::invokeMethod(box, &QMessageBox::accept, Qt::QueuedConnection);
        return false;
    }
};

// The floors of one run: the host's mandated waits and the bytes that crossed the line.
struct Floors {
    double serial = 0;
    double host = 0;         // when the host may go on (overlap model)
    double wireFree = 0;     // when the line to the Base is free again

    void Wait(double ms)
    {
        serial += ms;
        host += ms;
    }
    void Send(size_t bytes, double baud)
    {
        serial += WireMs(bytes, baud);
        wireFree = std::max(wireFree, host) + WireMs(bytes, baud);
    }
    // The Base answers once the host's bytes have reached it.
    void Answer(size_t bytes, double baud)
    {
        serial += WireMs(bytes, baud);
        host = std::max(host, wireFree + WireMs(bytes, baud));
    }
};

RunResult RunUpdate(const std::string& tool, const fs::path& work, size_t firmwareBytes)
{
    fs::remove_all(work);
    const fs::path program = work / "program", temp = work / "temp", ports = work / "ports";
    for (const fs::path& dir : {program, temp, ports})
        fs::create_directories(dir);
    const std::string firmware = MakeFirmware(firmwareBytes);
    WriteFile(program / "Tarnel_KV73_Base.txt", "KV7.3 Base bench\nBase.bin\n");
    WriteFile(program / "Base.bin", firmware);

    BaseSim sim(tool, ports / ("COM" + std::to_string(kPort)), work / "image.bin");

    RunResult result;
    QtDialogHost window;
    TimedHost host(window, result);
    SystemClock clock;
    MemorySettings settings;
    SystemFileSystem files;
    SystemSerialDriver serial(ports.string());
    FakePortSource portList({"COM" + std::to_string(kPort)});
    FakePeerNotices peers;
    BoxAnswerer answerer;
    // As kv73-update gives it its services (app/qt/QtAppPlatform.cpp): waits block.
    BlockingLineIdle lineIdle;
    CVELT_UpdateDlg dlg(UpdateDlgServices{host, clock, settings, files, serial, portList, peers, &lineIdle}, kPort);
    TimedEvents events(dlg, host);
    window.Attach(&events);
    dlg.m_ProgramDir = program.string() + "/";
    dlg.m_TempDir = temp.string() + "/";
    dlg.OnInitDialog();
    window.show();
    QApplication::processEvents();  // shown and painted once
    auto lastBox = [&host] { return host.boxes.empty() ? std::string() : host.boxes.back(); };
    if (!window.Button(ids::kBeginUpdate)->isEnabled())
        Fail("the update is disabled: " + lastBox());

    sim.Watch(getpid());
    const double startCpu = SelfCpuMs();
    const auto start = Clock::now();
    window.Button(ids::kBeginUpdate)->click();
    result.startMs = Ms(Clock::now() - start);
    result.cpuMs = SelfCpuMs() - startCpu;
    if (dlg.m_WaitingForBootLoader != 1)
        Fail("the run did not start: " + lastBox());

    // The timer, faster than the dialog's 500 ms: this wait is not measured.
    const auto waitEnd = Clock::now() + std::chrono::seconds(10);
    while (!host.startPosted) {
        if (Clock::now() > waitEnd)
            Fail("the simulated Base never answered the wake-up poll");
        usleep(2000);
        dlg.OnTimer(ids::kTimerId);
    }
    // The posted start message runs the whole transfer.
    const auto transferEnd = Clock::now() + std::chrono::seconds(300);
    const double transferCpu = SelfCpuMs();
    while (events.transferMs < 0) {
        if (Clock::now() > transferEnd)
            Fail("the transfer never ran");
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    result.cpuMs += SelfCpuMs() - transferCpu;
    result.transferMs = events.transferMs;
    result.stretch = StretchOf(sim.Pages());
    window.Attach(nullptr);

    if (window.Static(ids::kStatusLine)->text() != "Tarnel KV7.3 Base firmware successfully updated")
        Fail("the update failed: " + lastBox());
    std::string expected = firmware;
    expected.resize((expected.size() + 255) / 256 * 256, char(0xFF));
    // The simulator writes its image on the end marker; give it a moment.
    for (int i = 0; i < 200 && ReadFile(work / "image.bin").size() != expected.size(); ++i)
        usleep(5000);
    if (ReadFile(work / "image.bin") != expected)
        Fail("the Base's image differs from the firmware");

    // The floors: the run's start, then the transfer; one send per page (the Base refuses none).
    const int pages = int(expected.size() / 256);
    result.sends = pages;
    Floors f;
    f.Send(5, 9600);
    f.Wait(protocol::kAfterSpeedCommandMs);
    f.Send(5, 19200);
    f.Wait(protocol::kAfterSpeedCommandMs);
    f.Wait(protocol::kAfterSpeedSwitchMs);
    f.Send(4, 38400);
    f.Wait(protocol::kAfterRestartMs + protocol::kAfterRestartSettleMs);
    const double startSerial = f.serial, startOverlap = std::max(f.host, f.wireFree);

    Floors t;
    t.Wait(protocol::kBeforeIdentifyMs);
    t.Send(20, 38400);
    t.Wait(protocol::kAfterIdentifyMs);
    t.Answer(13 + 1, 38400);  // version, carriage return, ready byte
    for (int page = 0; page < pages; ++page) {
        t.Send(4, 38400);
        t.Wait(protocol::kAfterOffsetMs);
        t.Send(256, 38400);
        t.Wait(protocol::kAfterPageDataMs);
        t.Send(1, 38400);
        t.Wait(protocol::kAfterChecksumMs);
        t.Answer(1, 38400);
    }
    t.Send(4, 38400);
    t.Wait(protocol::kAfterEndMarkerMs);
    result.serialFloorMs = startSerial + t.serial;
    result.overlapFloorMs = startOverlap + std::max(t.host, t.wireFree);
    return result;
}

struct Spread {
    double min = 0, median = 0, p90 = 0, max = 0, mean = 0;
    explicit Spread(std::vector<double> values)
    {
        if (values.empty())
            return;
        std::sort(values.begin(), values.end());
        auto at = [&values](double q) { return values[size_t(q * double(values.size() - 1))]; };
        min = values.front();
        median = at(0.5);
        p90 = at(0.9);
        max = values.back();
        for (double v : values)
            mean += v;
        mean /= double(values.size());
    }
};

double PageImageBuildMs(const fs::path& work)
{
    fs::remove_all(work);
    fs::create_directories(work);
    WriteFile(work / "Base.bin", MakeFirmware(1u << 20));
    FakeDialogHost host;
    SystemClock clock;
    MemorySettings settings;
    SystemFileSystem files;
    SystemSerialDriver serial((work / "ports").string());  // no port is opened here
    FakePortSource ports;
    FakePeerNotices peers;
    CVELT_UpdateDlg dlg(UpdateDlgServices{host, clock, settings, files, serial, ports, peers}, 255);
    dlg.m_ProgramDir = work.string() + "/";
    dlg.m_TempDir = work.string() + "/";
    dlg.m_PageSize = 256;
    std::vector<double> times;
    for (int i = 0; i < 15; ++i) {
        const auto start = Clock::now();
        if (!dlg.BuildPageImage("Base.bin"))
            Fail("the page image of 1 MiB could not be built");
        times.push_back(Ms(Clock::now() - start));
        dlg.DeletePageImage();
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// One run of the terminal updater over `bases` simulated Bases at once.
struct FlashRun {
    double wallMs = 0;  // from starting the process to its end
    double cpuMs = 0;   // its user and system time
    PageStretch stretch;  // the first Base's pages, with the process's CPU time
};

// `oneSimulator`: all the Bases in one kv73-base-sim process (--bases), else one process each.
FlashRun RunFlash(const std::string& flash, const std::string& tool, const fs::path& work, int bases, int pages,
                  bool oneSimulator = false)
{
    fs::remove_all(work);
    // Its own port map, settings, temporary folder and peer folder: the bench neither
    // changes the user's remembered port nor meets other programs' ports and notices.
    const fs::path package = work / "package", ports = work / "ports", config = work / "config",
                   temp = work / "temp", peers = work / "peers";
    for (const fs::path& dir : {package, ports, config, temp, peers})
        fs::create_directories(dir);
    fs::permissions(peers, fs::perms::owner_all, fs::perm_options::replace);
    const std::string firmware = MakeFirmware(size_t(pages) * 256);
    WriteFile(package / "Tarnel_KV73_Base.txt", "KV7.3 Base bench\nBase.bin\n");
    WriteFile(package / "Base.bin", firmware);

    std::vector<std::unique_ptr<BaseSim>> sims;
    std::vector<std::string> args = {flash, "--dir", package.string()};
    // The image of Base n: image<n>.bin from a simulator each, image.bin[.n] from one for all.
    auto imageOf = [&](int n) {
        if (oneSimulator)
            return work / (n == 1 ? std::string("image.bin") : "image.bin." + std::to_string(n));
        return work / ("image" + std::to_string(n) + ".bin");
    };
    if (oneSimulator)
        sims.push_back(std::make_unique<BaseSim>(tool, ports / "COM{n}", imageOf(1), bases));
    for (int n = 1; n <= bases; ++n) {
        if (!oneSimulator)
            sims.push_back(std::make_unique<BaseSim>(tool, ports / ("COM" + std::to_string(n)), imageOf(n)));
        args.push_back("-p");
        args.push_back(std::to_string(n));
    }
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const fs::path output = work / "output.txt";

    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        Fail("fork");
    if (pid == 0) {
        setenv("KV73_PORT_MAP", ports.c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("TMPDIR", temp.c_str(), 1);
        setenv("KV73_PEER_DIR", peers.c_str(), 1);
        // Standard output to a file: the plain report, as in a script or a log.
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0)
            _exit(127);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        execv(flash.c_str(), argv.data());
        _exit(127);
    }
    sims.front()->Watch(pid);
    int status = 0;
    rusage usage{};
    // A run that hangs must not hang the bench.
    const auto end = start + std::chrono::seconds(60 + pages);
    pid_t done = 0;
    while ((done = wait4(pid, &status, WNOHANG, &usage)) == 0) {
        if (Clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            Fail("kv73-flash did not finish:\n" + ReadFile(output));
        }
        usleep(1000);
    }
    FlashRun run;
    run.wallMs = Ms(Clock::now() - start);
    if (done != pid)
        Fail("kv73-flash: wait4 failed");
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    run.cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail("kv73-flash (" + flash + ") did not update every Base:\n" + ReadFile(output));
    run.stretch = StretchOf(sims.front()->Pages());

    // Each simulator writes its image on the end marker; give them a moment.
    for (int n = 1; n <= bases; ++n) {
        const fs::path image = imageOf(n);
        for (int i = 0; i < 200 && ReadFile(image).size() != firmware.size(); ++i)
            usleep(5000);
        if (ReadFile(image) != firmware)
            Fail("Base " + std::to_string(n) + "'s image differs from the firmware");
    }
    return run;
}

FlashRun MeasureFlash(const std::string& flash, const std::string& tool, const fs::path& work, int bases, int pages)
{
    constexpr double kRatioTarget = 1.05, kCpuTarget = 10.0;
    std::printf("\nterminal updater: %s, %d pages a Base, line-paced, reset delay 0, standard output to a file\n",
                flash.c_str(), pages);
    std::fflush(stdout);
    const FlashRun one = RunFlash(flash, tool, work, 1, pages);
    const FlashRun many = RunFlash(flash, tool, work, bases, pages);
    const double ratio = many.wallMs / one.wallMs;
    const double onePercent = 100.0 * one.cpuMs / one.wallMs;
    const double manyPercent = 100.0 * many.cpuMs / bases / many.wallMs;
    auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
    const std::string parallel = std::to_string(bases) + " Bases in parallel:";
    std::printf("%-22s wall %9.1f ms   CPU %7.1f ms = %5.2f%% of the wall\n", "one Base alone:", one.wallMs,
                one.cpuMs, onePercent);
    std::printf("%-22s wall %9.1f ms   CPU %7.1f ms = %5.2f%% of the wall per Base\n", parallel.c_str(),
                many.wallMs, many.cpuMs, manyPercent);
    std::printf("ratio %d / 1: %.4f (target at most %.2f: %s); CPU per Base: %.2f%% (target at most %.0f%%: %s)\n",
                bases, ratio, kRatioTarget, verdict(ratio <= kRatioTarget), manyPercent, kCpuTarget,
                verdict(manyPercent <= kCpuTarget));
    std::fflush(stdout);
    return one;
}

// Many Bases from one simulator process (--bases), each count against one Base
// from the same kind of simulator: the wall time's ratio and kv73-flash's CPU
// time per Base.
void MeasureManyBases(const std::string& flash, const std::string& tool, const fs::path& work,
                      const std::vector<int>& counts, int pages)
{
    constexpr double kRatioTarget = 1.05, kCpuTarget = 0.5;
    std::printf("\nterminal updater on many Bases: one kv73-base-sim --bases N process, %d pages a Base\n", pages);
    std::fflush(stdout);
    const FlashRun one = RunFlash(flash, tool, work, 1, pages, true);
    auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
    std::printf("%-22s wall %9.1f ms   CPU %7.1f ms = %5.2f%% of the wall\n", "one Base (--bases 1):", one.wallMs,
                one.cpuMs, 100.0 * one.cpuMs / one.wallMs);
    for (const int bases : counts) {
        const FlashRun many = RunFlash(flash, tool, work, bases, pages, true);
        const double ratio = many.wallMs / one.wallMs;
        const double perBase = 100.0 * many.cpuMs / bases / many.wallMs;
        const std::string label = std::to_string(bases) + " Bases at once:";
        std::printf("%-22s wall %9.1f ms   CPU %7.1f ms = %5.2f%% of the wall per Base\n", label.c_str(), many.wallMs,
                    many.cpuMs, perBase);
        std::printf("ratio %d / 1: %.4f (target at most %.2f: %s); CPU per Base: %.3f%% (target at most %.1f%%: %s)\n",
                    bases, ratio, kRatioTarget, verdict(ratio <= kRatioTarget), perBase, kCpuTarget,
                    verdict(perBase <= kCpuTarget));
        std::fflush(stdout);
    }
}

// ---- The Windows programs under wine64 ------------------------------------

// A child process running `args` in `dir` (empty: here), its output to `output`.
pid_t Spawn(const std::vector<std::string>& args, const fs::path& dir, const fs::path& output)
{
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& arg : copy)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        Fail("fork");
    if (pid == 0) {
        // Wine's helper processes must not hold the bench's output open: files only.
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (in < 0 || out < 0)
            _exit(127);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        if (!dir.empty() && chdir(dir.c_str()) != 0)
            _exit(127);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

struct Ended {
    int status = -1;   // exit status; -1 when it did not end in time (then killed)
    double cpuMs = 0;  // user and system time of the whole process, from wait4
    Clock::time_point at;
};

Ended Reap(pid_t pid, int limitSeconds)
{
    Ended e;
    const auto end = Clock::now() + std::chrono::seconds(limitSeconds);
    int status = 0;
    rusage usage{};
    pid_t done = 0;
    while ((done = wait4(pid, &status, WNOHANG, &usage)) == 0) {
        if (Clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            e.at = Clock::now();
            return e;
        }
        usleep(2000);
    }
    e.at = Clock::now();
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    e.cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
    e.status = done == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return e;
}

// Runs `args` to its end; its exit status (-1: killed after `limitSeconds`).
int Run(const std::vector<std::string>& args, const fs::path& output, int limitSeconds = 120)
{
    return Reap(Spawn(args, {}, output), limitSeconds).status;
}

// A throw-away wine64 prefix with the null display driver (the window still gets
// real top-level windows the ui driver can find and click) and COM5 in its serial
// device map; its wineserver is the bench's own child, so that its CPU time can be
// read.
class WineEnv {
public:
    static constexpr const char* kSerialComm = "HKLM\\Hardware\\DeviceMap\\SERIALCOMM";

    explicit WineEnv(const fs::path& work) : m_Work(work), m_Prefix(work / "prefix")
    {
        fs::create_directories(work);
        setenv("WINEPREFIX", m_Prefix.c_str(), 1);
        setenv("WINEDEBUG", "-all", 1);
        setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
        const fs::path log = work / "wine.log";
        // wineboot now and then fails on a busy machine though nothing is wrong.
        bool booted = false;
        for (int attempt = 0; attempt < 3 && !booted; ++attempt) {
            fs::remove_all(m_Prefix);
            fs::create_directories(m_Prefix);
            booted = Run({"wineboot", "--init"}, log, 300) == 0;
            if (!booted) {
                Run({"wineserver", "-k"}, log);
                Run({"wineserver", "-w"}, log);
            }
        }
        if (!booted)
            Fail("wineboot --init failed:\n" + ReadFile(log));
        Run({"wine", "reg", "add", "HKCU\\Software\\Wine\\Drivers", "/v", "Graphics", "/d", "null", "/f"}, log);
        Run({"wineserver", "-k"}, log);
        Run({"wineserver", "-w"}, log);
        m_Server = Spawn({"wineserver", "-f", "-p"}, {}, log);
        usleep(500000);
        if (waitpid(m_Server, nullptr, WNOHANG) != 0)
            Fail("wineserver did not stay up:\n" + ReadFile(log));
        // The device map lives as long as the server: Wine's own COM1 out, COM5 in.
        Run({"wine", "reg", "delete", kSerialComm, "/va", "/f"}, log);
        if (Run({"wine", "reg", "add", kSerialComm, "/v", "KV73Sim", "/d", "COM5", "/f"}, log) != 0)
            Fail("wine reg add SERIALCOMM failed:\n" + ReadFile(log));
        fs::create_directories(AppDir());
    }
    ~WineEnv()
    {
        Run({"wineserver", "-k"}, m_Work / "wine.log");
        waitpid(m_Server, nullptr, 0);
        fs::remove_all(m_Prefix);
    }

    pid_t Server() const { return m_Server; }
    fs::path AppDir() const { return m_Prefix / "drive_c" / "kv73"; }
    fs::path ComLink() const { return m_Prefix / "dosdevices" / "com5"; }
    const fs::path& Work() const { return m_Work; }

private:
    fs::path m_Work;
    fs::path m_Prefix;
    pid_t m_Server = -1;
};

// One row of the four programs' table.
struct ProgramRow {
    std::string name;
    PageStretch stretch;
    double updateWallMs = 0;
    double cpuMs = 0;       // the program's process over the update
    double serverMs = -1;   // wineserver over the update
    double wholeCpuMs = -1; // the whole process, start-up and closing included
};

// The package beside the Windows program: `pages` pages, the last one partly filled.
std::string WritePackage(const fs::path& dir, int pages)
{
    const std::string firmware = MakeFirmware(size_t(pages) * 256 - 100);
    WriteFile(dir / "Tarnel_KV73_Base.txt", "KV7.3 Base bench\r\nBase.bin\r\n");
    WriteFile(dir / "Base.bin", firmware);
    std::string expected = firmware;
    expected.resize((expected.size() + 255) / 256 * 256, char(0xFF));
    return expected;
}

void CheckImage(const fs::path& image, const std::string& expected, const std::string& who)
{
    // The simulator writes its image on the end marker; give it a moment.
    for (int i = 0; i < 200 && ReadFile(image).size() != expected.size(); ++i)
        usleep(5000);
    if (ReadFile(image) != expected)
        Fail(who + ": the Base's image differs from the firmware");
}

// KV73Update.exe under wine64, driven by kv73-ui-driver.exe as a user would: the
// port is the only one, so it is selected; "Begin Update", then the completion box.
ProgramRow RunWineWindow(WineEnv& env, const std::string& exe, const std::string& driver, const std::string& tool,
                         int pages)
{
    static const std::string kTitle = "Tarnel KV7.3 Base Firmware Update";
    static const std::string kDone = "Firmware Update Complete";
    const fs::path log = env.Work() / "window.log", out = env.Work() / "driver.out";
    fs::copy_file(exe, env.AppDir() / "KV73Update.exe", fs::copy_options::overwrite_existing);
    const std::string expected = WritePackage(env.AppDir(), pages);
    const fs::path image = env.Work() / "window-image.bin";
    fs::remove(image);
    BaseSim sim(tool, env.ComLink(), image);

    auto drive = [&](const std::vector<std::string>& args) {
        fs::remove(out);
        std::vector<std::string> all = {"wine", driver};
        all.insert(all.end(), args.begin(), args.end());
        const int status = Run(all, out, 900);
        return status == 0 ? ReadFile(out) : "(driver failed: " + ReadFile(out) + ")";
    };
    const pid_t pid = Spawn({"wine", "C:\\kv73\\KV73Update.exe"}, env.AppDir(), log);
    if (drive({"wait", kTitle, "60000"}).rfind("(driver failed", 0) == 0)
        Fail("KV73Update.exe: no window:\n" + ReadFile(log));
    sim.Watch(pid, env.Server());
    ProgramRow row;
    row.name = "KV73Update.exe, wine64";
    const double cpu0 = ProcessCpuMs(pid), server0 = ProcessCpuMs(env.Server());
    const auto start = Clock::now();
    drive({"click", kTitle, "1006"});
    const std::string box = drive({"box", kDone, "600000"});
    row.updateWallMs = Ms(Clock::now() - start);
    row.cpuMs = ProcessCpuMs(pid) - cpu0;
    row.serverMs = ProcessCpuMs(env.Server()) - server0;
    if (box.find("successfully updated") == std::string::npos) {
        const std::string error = drive({"box", "Firmware Update Error", "100"});
        Fail("KV73Update.exe: no completion box: " + box + "\nits error box: " + error +
             "\nthe simulated Base's last notes:\n" + sim.Tail());
    }
    row.stretch = StretchOf(sim.Pages());
    drive({"dismiss", kDone});
    drive({"command", kTitle, "2"});
    const Ended ended = Reap(pid, 60);
    row.wholeCpuMs = ended.cpuMs;
    CheckImage(image, expected, "KV73Update.exe");
    return row;
}

// KV73Flash.exe under wine64: one update on COM5, as a whole process.
ProgramRow RunWineFlash(WineEnv& env, const std::string& flash, const std::string& tool, int pages)
{
    const fs::path log = env.Work() / "flash.log";
    fs::copy_file(flash, env.AppDir() / "KV73Flash.exe", fs::copy_options::overwrite_existing);
    const std::string expected = WritePackage(env.AppDir(), pages);
    const fs::path image = env.Work() / "flash-image.bin";
    fs::remove(image);
    BaseSim sim(tool, env.ComLink(), image);
    ProgramRow row;
    row.name = "KV73Flash.exe, wine64";
    const double server0 = ProcessCpuMs(env.Server());
    const auto start = Clock::now();
    const pid_t pid =
        Spawn({"wine", "C:\\kv73\\KV73Flash.exe", "--port", "COM5", "--dir", "C:\\kv73"}, env.AppDir(), log);
    sim.Watch(pid, env.Server());
    const Ended ended = Reap(pid, 60 + pages);
    row.updateWallMs = Ms(ended.at - start);
    row.cpuMs = row.wholeCpuMs = ended.cpuMs;
    row.serverMs = ProcessCpuMs(env.Server()) - server0;
    if (ended.status != 0)
        Fail("KV73Flash.exe did not update the Base:\n" + ReadFile(log) + "\nthe simulated Base's last notes:\n" +
             sim.Tail());
    row.stretch = StretchOf(sim.Pages());
    CheckImage(image, expected, "KV73Flash.exe");
    return row;
}

void PrintPrograms(const std::vector<ProgramRow>& rows)
{
    // One page on the overlap floor: the wait after the offset (which leaves during it),
    // then 256 data bytes and the checksum out and the 1-character answer back; the
    // host's other waits pass while those are on the line.
    const double floorMs = double(protocol::kAfterOffsetMs) + WireMs(256 + 1 + 1, 38400);
    constexpr double kRatioTarget = 1.02, kCpuTarget = 5.0;
    auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
    std::printf("\nfour programs, kv73-base-sim --line-paced, 38400 baud; overlap floor %.2f ms a page\n", floorMs);
    std::printf("%-30s %5s %10s %15s %7s %7s %8s %7s %7s %8s %9s   %s\n", "program", "pages", "ms a page",
                "median / max", "ratio", "wall s", "CPU s", "CPU %", "pages %", "server s", "server %",
                "targets (ratio 1.02, CPU 5%)");
    for (const ProgramRow& r : rows) {
        const double ratio = r.stretch.msPerPage / floorMs;
        const double cpuPercent = 100.0 * r.cpuMs / r.updateWallMs;
        char server[32] = "-", serverPages[32] = "-";
        if (r.serverMs >= 0)
            std::snprintf(server, sizeof server, "%.2f", r.serverMs / 1000.0);
        if (r.stretch.cpuPercent[1] >= 0)
            std::snprintf(serverPages, sizeof serverPages, "%.2f", r.stretch.cpuPercent[1]);
        char spread[32];
        std::snprintf(spread, sizeof spread, "%.2f / %.2f", r.stretch.medianMs, r.stretch.maxMs);
        std::printf("%-30s %5d %10.2f %15s %7.4f %7.2f %8.3f %7.2f %7.2f %8s %9s   ratio %s, CPU %s\n",
                    r.name.c_str(), r.stretch.pages, r.stretch.msPerPage, spread, ratio, r.updateWallMs / 1000.0,
                    r.cpuMs / 1000.0, cpuPercent, r.stretch.cpuPercent[0], server, serverPages,
                    verdict(ratio <= kRatioTarget), verdict(cpuPercent <= kCpuTarget));
        std::printf("%-30s pages 1, 5, 9 ...: median %.2f ms; the others: median %.2f ms\n", "",
                    r.stretch.everyFourthMs, r.stretch.othersMs);
        if (r.wholeCpuMs >= 0 && r.wholeCpuMs != r.cpuMs)
            std::printf("%-30s whole process (start-up and closing included): CPU %.3f s\n", "", r.wholeCpuMs / 1000.0);
    }
    std::printf(
        "How each figure is taken. ms a page: the simulated Base's notes \"page N accepted\", stamped as they\n"
        "  arrive, first to last, divided by the pages between (median / max: of the single periods); ratio:\n"
        "  ms a page over the floor. Pages 1, 5, 9 ...: the windows repaint whole before sending them.\n"
        "  wall s and CPU s:\n"
        "  the Linux window in this process from \"Begin Update\" to the end of the transfer, without the\n"
        "  user's reset and the boot loader's wake-up ticks (getrusage of this process); kv73-flash and\n"
        "  KV73Flash.exe the whole process (wall from its start to its end, CPU from wait4; under Wine that\n"
        "  includes Wine's start-up); KV73Update.exe from the driver's click on \"Begin Update\" to the\n"
        "  completion box it found (polled every 50 ms), CPU from /proc over the same. CPU %%: CPU s over\n"
        "  wall s. pages %%: the program's CPU time between the first and the last accepted page over that\n"
        "  stretch (from /proc, 10 ms ticks). server s and server %%: wineserver's CPU time over the same.\n");
    std::fflush(stdout);
}

int Usage(const char* text)
{
    std::fprintf(stderr, "kv73-bench: %s\n", text);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    // The program's window, drawn offscreen unless a platform is chosen.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    std::string tool, exe, flash, winExe, winFlash, uiDriver;
    std::vector<int> pageCounts = {16, 64, 256};
    bool smoke = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--base-sim" && i + 1 < argc)
            tool = argv[++i];
        else if (arg == "--exe" && i + 1 < argc)
            exe = argv[++i];
        else if (arg == "--flash" && i + 1 < argc)
            flash = argv[++i];
        else if (arg == "--win-exe" && i + 1 < argc)
            winExe = argv[++i];
        else if (arg == "--win-flash" && i + 1 < argc)
            winFlash = argv[++i];
        else if (arg == "--ui-driver" && i + 1 < argc)
            uiDriver = argv[++i];
        else if (arg == "--smoke")
            smoke = true;
        else
            return Usage("usage: kv73-bench --base-sim PATH [--flash kv73-flash] [--exe KV73Update.exe (its size)]\n"
                 "                  [--win-exe KV73Update.exe --ui-driver kv73-ui-driver.exe] [--win-flash KV73Flash.exe]\n"
                 "                  [--smoke]\n"
                 "  --win-exe, --win-flash: the win64 programs, run under wine64 (skipped when not given)");
    }
    if (tool.empty())
        return Usage("--base-sim PATH is required");
    if (!winExe.empty() && uiDriver.empty())
        return Usage("--win-exe needs --ui-driver PATH");
    for (const std::string& path : {winExe, winFlash, uiDriver})
        if (!path.empty() && !fs::is_regular_file(path))
            return Usage((path + " is not there: build the win64 tree (see scripts/kv73 bench)").c_str());
    if (smoke)
        pageCounts = {2};

    char pattern[] = "/tmp/kv73-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::fprintf(stderr, "kv73-bench: no scratch directory\n");
        return 1;
    }
    const fs::path work = pattern;
    try {
        std::printf("%-6s %10s %12s %13s %14s %8s %8s   %-40s   %s\n", "pages", "start ms", "transfer ms", "serial floor",
                    "overlap floor", "ratio s", "ratio o", "page period ms: min / median / 90% / max",
                    "window ms per page: mean / median / max");
        std::vector<ProgramRow> programs;
        for (int pages : pageCounts) {
            // A firmware file that fills its last page only partly, as a real one does.
            const RunResult r = RunUpdate(tool, work / "run", size_t(pages) * 256 - 100);
            if (pages == 64 || programs.empty()) {
                programs.assign(1, ProgramRow{});
                programs[0].name = "kv73-update window, in process";
                programs[0].stretch = r.stretch;
                programs[0].updateWallMs = r.startMs + r.transferMs;
                programs[0].cpuMs = r.cpuMs;
            }
            const double wall = r.startMs + r.transferMs;
            const Spread period(r.pageMs), window(r.hostMs);
            char periods[64];
            std::snprintf(periods, sizeof periods, "%.2f / %.2f / %.2f / %.2f", period.min, period.median, period.p90,
                          period.max);
            std::printf("%-6d %10.1f %12.1f %13.1f %14.1f %8.4f %8.4f   %-40s   %.2f / %.2f / %.2f\n", pages, r.startMs,
                        r.transferMs, r.serialFloorMs, r.overlapFloorMs, wall / r.serialFloorMs, wall / r.overlapFloorMs,
                        periods, window.mean, window.median, window.max);
            std::fflush(stdout);
        }
        if (!smoke) {
            std::printf("page image of 1 MiB: %.2f ms (median of 15)\n", PageImageBuildMs(work / "image"));
            if (!exe.empty()) {
                std::error_code error;
                const auto size = fs::file_size(exe, error);
                if (error)
                    std::printf("Win32 exe: %s not built\n", exe.c_str());
                else
                    std::printf("Win32 exe: %s, %llu bytes\n", exe.c_str(), static_cast<unsigned long long>(size));
            }
        }
        const int programPages = smoke ? 8 : 64;
        if (!flash.empty()) {
            const FlashRun one = MeasureFlash(flash, tool, work / "flash", smoke ? 2 : 8, programPages);
            ProgramRow row;
            row.name = "kv73-flash";
            row.stretch = one.stretch;
            row.updateWallMs = one.wallMs;
            row.cpuMs = one.cpuMs;
            programs.push_back(row);
            MeasureManyBases(flash, tool, work / "many", smoke ? std::vector<int>{4} : std::vector<int>{32, 64},
                             programPages);
        }
        if (!winExe.empty() || !winFlash.empty()) {
            std::printf("\nthe win64 programs under wine64: a throw-away prefix, null display driver, COM5 -> the simulator\n");
            std::fflush(stdout);
            WineEnv wine(work / "wine");
            if (!winExe.empty())
                programs.push_back(RunWineWindow(wine, winExe, uiDriver, tool, programPages));
            if (!winFlash.empty())
                programs.push_back(RunWineFlash(wine, winFlash, tool, programPages));
        }
        PrintPrograms(programs);
    } catch (const Failure& failure) {
        std::fflush(stdout);
        std::fprintf(stderr, "kv73-bench: %s\n", failure.what.c_str());
        fs::remove_all(work);
        return 1;
    } catch (const std::exception& error) {  // a file that cannot be copied, for one
        std::fflush(stdout);
        std::fprintf(stderr, "kv73-bench: %s\n", error.what());
        fs::remove_all(work);
        return 1;
    }
    fs::remove_all(work);
    return 0;
}

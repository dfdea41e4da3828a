// kv73-bench: how close a whole update comes to the time the protocol itself takes.
//
// Each run is a real update: the update dialog (in-memory window, real clock,
// real files) drives CRS232 over a pseudo-terminal to kv73-base-sim in wire-time
// mode, where every character takes 10 bits at the line's speed. The run's wall
// time counts the program's own work: the start of the run (wake-up commands,
// page image) and the transfer; the wait for the user's reset and the timer
// ticks before the boot loader answers are the user's time, not the program's.
//
// Two floors for the same run, from the bytes that actually crossed the line:
//   serial floor   every mandated wait plus the wire time of every byte, one after
//                  the other (a host whose writes return only when the bytes are out);
//   overlap floor  the same waits and bytes when a write returns at once and the
//                  bytes go out while the host waits (what a pseudo-terminal, a USB
//                  serial adapter and a UART's transmit queue all do).
// A ratio to the overlap floor near 1 means the program adds almost nothing.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/SettingsStore.h"
#include "bootloader/Protocol.h"
#include "firmware/SystemFileSystem.h"
#include "serial/SystemClock.h"
#include "serial/posix/SystemSerialDriver.h"
#include "tests/doubles/FakeDialogHost.h"
#include "tests/doubles/FakePeerNotices.h"
#include "tests/doubles/FakePortSource.h"
#include "tests/doubles/MemorySettings.h"
#include "ui/CVELT_UpdateDlg.h"
#include "ui/ControlIds.h"
#include "ui/DialogLayout.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPort = 7;
constexpr double kBitsPerChar = 10.0;  // 8N1

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double WireMs(size_t bytes, double baud) { return double(bytes) * kBitsPerChar * 1000.0 / baud; }

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "kv73-bench: %s\n", what.c_str());
    std::exit(1);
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

// kv73-base-sim on a pseudo-terminal, linked into the port map as COM7.
class BaseSim {
public:
    BaseSim(const std::string& tool, const fs::path& link, const fs::path& image)
    {
        int out[2];
        if (pipe(out) != 0)
            Fail("pipe");
        m_Pid = fork();
        if (m_Pid < 0)
            Fail("fork");
        if (m_Pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execl(tool.c_str(), tool.c_str(), "--wire-time", "--quiet", "--reset-delay", "0", "--exit-after-update",
                  "--link", link.c_str(), "--image", image.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        // Ready once it has printed its link.
        std::string seen;
        char c;
        while (seen.find("link:") == std::string::npos || seen.back() != '\n') {
            if (read(out[0], &c, 1) != 1)
                Fail("kv73-base-sim did not start (" + tool + ")");
            seen += c;
        }
        m_Out = out[0];
    }
    ~BaseSim()
    {
        kill(m_Pid, SIGTERM);
        waitpid(m_Pid, nullptr, 0);
        close(m_Out);
    }

private:
    pid_t m_Pid = -1;
    int m_Out = -1;
};

struct RunResult {
    double startMs = 0;     // "Begin Update": wake-up commands, page image
    double transferMs = 0;  // the transfer, from the boot loader's answer to the end
    double serialFloorMs = 0;
    double overlapFloorMs = 0;
    int sends = 0;
    std::vector<double> pageMs;  // from one page's start to the next's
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

    FakeDialogHost host;
    SystemClock clock;
    MemorySettings settings;
    SystemFileSystem files;
    SystemSerialDriver serial(ports.string());
    FakePortSource portList({"COM" + std::to_string(kPort)});
    FakePeerNotices peers;
    CVELT_UpdateDlg dlg(UpdateDlgServices{host, clock, settings, files, serial, portList, peers}, kPort);
    host.LoadTemplate(kUpdateDialogLayout);
    host.dispatch = [&dlg](unsigned message) {
        if (message != kMsgPaint)
            dlg.OnAppMessage(message);
    };
    dlg.m_ProgramDir = program.string() + "/";
    dlg.m_TempDir = temp.string() + "/";
    dlg.OnInitDialog();
    if (!host.Enabled(ids::kBeginUpdate))
        Fail("the update is disabled: " + (host.boxes.empty() ? std::string() : host.boxes.back().text));

    RunResult result;
    // The transfer pumps one message before each new page: the page periods.
    Clock::time_point lastPage{};
    host.onPump = [&] {
        const auto now = Clock::now();
        if (lastPage != Clock::time_point{})
            result.pageMs.push_back(Ms(now - lastPage));
        lastPage = now;
        if (!host.posted.empty()) {
            const unsigned message = host.posted.front();
            host.posted.pop_front();
            host.dispatch(message);
        }
    };
    const auto start = Clock::now();
    dlg.OnCommand(ids::kBeginUpdate);
    result.startMs = Ms(Clock::now() - start);
    if (dlg.m_WaitingForBootLoader != 1)
        Fail("the run did not start: " + (host.boxes.empty() ? std::string() : host.boxes.back().text));

    // The timer, faster than the dialog's 500 ms: this wait is not measured.
    const auto waitEnd = Clock::now() + std::chrono::seconds(10);
    while (host.posted.empty()) {
        if (Clock::now() > waitEnd)
            Fail("the simulated Base never answered the wake-up poll");
        usleep(2000);
        dlg.OnTimer(ids::kTimerId);
    }
    const auto transfer = Clock::now();
    host.DispatchAll();
    result.transferMs = Ms(Clock::now() - transfer);

    if (host.Text(ids::kStatusLine) != "Tarnel KV7.3 Base firmware successfully updated")
        Fail("the update failed: " + (host.boxes.empty() ? std::string() : host.boxes.back().text));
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

}  // namespace

int main(int argc, char** argv)
{
    std::string tool, exe;
    std::vector<int> pageCounts = {16, 64, 256};
    bool smoke = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--base-sim" && i + 1 < argc)
            tool = argv[++i];
        else if (arg == "--exe" && i + 1 < argc)
            exe = argv[++i];
        else if (arg == "--smoke")
            smoke = true;
        else
            Fail("usage: kv73-bench --base-sim PATH [--exe KV73Update.exe] [--smoke]");
    }
    if (tool.empty())
        Fail("--base-sim PATH is required");
    if (smoke)
        pageCounts = {2};

    char pattern[] = "/tmp/kv73-bench-XXXXXX";
    if (!mkdtemp(pattern))
        Fail("no scratch directory");
    const fs::path work = pattern;

    std::printf("%-6s %10s %12s %13s %14s %8s %8s   %s\n", "pages", "start ms", "transfer ms", "serial floor",
                "overlap floor", "ratio s", "ratio o", "page period ms: min / median / 90% / max");
    for (int pages : pageCounts) {
        // A firmware file that fills its last page only partly, as a real one does.
        const RunResult r = RunUpdate(tool, work / "run", size_t(pages) * 256 - 100);
        const double wall = r.startMs + r.transferMs;
        std::vector<double> periods = r.pageMs;
        std::sort(periods.begin(), periods.end());
        auto at = [&periods](double q) { return periods.empty() ? 0.0 : periods[size_t(q * double(periods.size() - 1))]; };
        std::printf("%-6d %10.1f %12.1f %13.1f %14.1f %8.4f %8.4f   %.2f / %.2f / %.2f / %.2f\n", pages, r.startMs,
                    r.transferMs, r.serialFloorMs, r.overlapFloorMs, wall / r.serialFloorMs, wall / r.overlapFloorMs,
                    at(0), at(0.5), at(0.9), at(1));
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
    fs::remove_all(work);
    return 0;
}

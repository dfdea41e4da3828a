// kv73-base-sim: the simulated Tarnel KV7.3 Base behind a pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "serial/posix/TermiosSettings.h"
#include "tools/basesim/BaseLink.h"
#include "tools/basesim/BaseModel.h"

using namespace basesim;

namespace {

const char kHelp[] =
    "Usage: kv73-base-sim [options]\n"
    "\n"
    "Simulates a Tarnel KV7.3 Base on a pseudo-terminal, in real time, for the firmware\n"
    "updater. Prints the terminal's path (\"device: /dev/pts/N\"); point the updater's port\n"
    "at it, directly or through a link made with --link.\n"
    "\n"
    "The simulated Base:\n"
    "  - starts in its application at 9600 baud, 8N1;\n"
    "  - the speed command ESC \"$:U9\", heard at its own speed, moves it one step up:\n"
    "    9600 -> 19200 -> 38400 (it stays at 38400);\n"
    "  - the restart command ESC \"#:Z\" at 38400 makes it wait for its reset button;\n"
    "  - a reset (after --reset-delay, on Enter on stdin, or on SIGUSR1) starts the boot\n"
    "    loader at 38400 baud; a reset at any other time restarts the application at 9600;\n"
    "  - the boot loader answers every poll 0xC0 with 0xD0 until it has received the\n"
    "    identification \"&%*-TN-USB-KV73-1.00\", then answers \"TN-BA73-1.00\" CR and '!';\n"
    "  - each page frame (4-byte offset, most significant first; 256 bytes; their 8-bit sum)\n"
    "    is accepted with '!' when the offset is the next page's (page x 256) and the sum\n"
    "    matches, and asked for again with '@' otherwise;\n"
    "  - FF FF FF FF in place of an offset ends the update: the accepted pages are written\n"
    "    to the image file, a summary is printed (pages, bytes, resends, result), and the\n"
    "    Base restarts its application at 9600 baud;\n"
    "  - it follows the updater's line settings (speed, data bits, parity, stop bits) from\n"
    "    the terminal: bytes sent while the two sides' settings differ arrive garbled, as\n"
    "    on a real UART; the Base drops characters with framing or parity errors.\n"
    "\n"
    "Unplugging: SIGUSR2 unplugs the Base at once, whatever it is doing (its summary is\n"
    "printed), and plugs in the next Base after the --replug-after-update delay (1000 ms\n"
    "without that option), as described there.\n"
    "\n"
    "Options:\n"
    "  --link PATH            create the symbolic link PATH -> the terminal (a Linux port map\n"
    "                         entry such as DIR/COM7, or a Wine dosdevices/com7); an existing\n"
    "                         symbolic link is replaced; may be given more than once; the links\n"
    "                         are removed at exit and when the Base is unplugged\n"
    "  --image FILE           file for the received image (default: base-image.bin); the\n"
    "                         second Base writes FILE.2, the third FILE.3, ...; a Base's\n"
    "                         later updates overwrite its file\n"
    "  --reset-delay MS       press the reset button MS ms after the restart command\n"
    "                         (default: 1000)\n"
    "  --manual-reset         no automatic reset: only Enter on stdin or SIGUSR1\n"
    "  --exit-after-update    exit after the first end marker (as --updates 1)\n"
    "  --updates N            exit after the Nth end marker, counted over all Bases\n"
    "  --replug-after-update MS  after each end marker, unplug the Base: close the\n"
    "                         terminal (the updater sees a hang-up), remove the links and\n"
    "                         print \"unplugged: /dev/pts/N\"; MS ms later plug in the next\n"
    "                         Base on a new terminal, linked under the same names (each\n"
    "                         link made beside it and renamed over it) and printed as at\n"
    "                         start (\"device: ...\", \"link: ...\"); it starts in its\n"
    "                         application at 9600 baud\n"
    "  --wire-time            characters take their wire time (10 bits each at 8N1)\n"
    "  --line-paced           as --wire-time, and the host's bytes are taken from the terminal\n"
    "                         no faster than its line carries them at the speed set on the\n"
    "                         terminal, back to back, as a UART takes them from its transmit\n"
    "                         queue: the rest wait in the terminal's buffer, and the Base hears\n"
    "                         each character once its bits have passed (384 bytes written at\n"
    "                         once at 38400 baud: about 100 ms)\n"
    "  --quiet                print only the device, link, image, unplugged and summary\n"
    "                         lines\n"
    "  --help                 this text\n"
    "\n"
    "Faults (pages count from 1, as the updater shows them):\n"
    "  --no-poll-answer       the boot loader never answers the poll\n"
    "  --noise-before-answer N  N noise bytes ('A', 'B', ...) before each 0xD0\n"
    "  --second-answer        0xD0 twice for each poll\n"
    "  --version KIND         version answer: good (\"TN-BA73-1.00\", the default), none (no\n"
    "                         answer at all), wrong (\"TN-BA73-0.97\"), lower (\"tn-ba73-1.00\"),\n"
    "                         short (11 characters), long (13: a line feed before the CR),\n"
    "                         nul (a NUL byte first: NUL \"N-BA73-1.00\")\n"
    "  --next-version KIND    version answer of every Base after the first (default: that\n"
    "                         of --version); the other faults apply to every Base\n"
    "  --no-ready             no '!' after the version answer\n"
    "  --line-feed-before-ready  a line feed between the version answer and '!'\n"
    "  --refuse-page P:K      answer '@' to the first K sends of page P (K from 1 to 5);\n"
    "                         P = all: of every page\n"
    "  --garbage-page P       answer '?' to page P\n"
    "  --silent-after-page P  go silent (unplugged) once page P has been accepted\n"
    "  --close-at-page P      close the line when page P has arrived, then exit\n"
    "  --answer-delay MS      the version answer, the ready byte and every page answer come\n"
    "                         MS ms late (the poll answer does not)\n"
    "\n"
    "Exit status: 0 after SIGTERM or SIGINT, after --updates or --exit-after-update, or after\n"
    "the line was closed by --close-at-page; 1 when a terminal, a link or a file cannot be\n"
    "set up; 2 for a usage error.\n";

volatile sig_atomic_t g_Stop = 0;
volatile sig_atomic_t g_Reset = 0;
volatile sig_atomic_t g_Unplug = 0;

void OnStop(int)
{
    g_Stop = 1;
}
void OnReset(int)
{
    g_Reset = 1;
}
void OnUnplug(int)
{
    g_Unplug = 1;
}

uint32_t TickMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint32_t(uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u);
}

// The link's time: finer than the tick, so that each character reaches either
// side within microseconds of its time, not at the next millisecond.
BaseLink::Micros LinkNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return BaseLink::Micros{uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u};
}

struct Options {
    std::vector<std::string> links;
    std::string image = "base-image.bin";
    int32_t resetDelayMs = 1000;
    int updates = 0;             // exit after this many end markers; 0: never
    int32_t replugAfterMs = -1;  // negative: the Base stays after an update
    std::optional<VersionFault> nextVersion;
    bool wireTime = false;
    bool linePaced = false;
    bool quiet = false;
    BaseFaults faults;
};

[[noreturn]] void Usage(const std::string& message)
{
    std::fprintf(stderr, "kv73-base-sim: %s\nTry 'kv73-base-sim --help'.\n", message.c_str());
    std::exit(2);
}

long Number(const char* text, long low, long high, const char* option)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high)
        Usage(std::string("bad value for ") + option + ": " + text);
    return value;
}

VersionFault VersionKind(const std::string& kind, const std::string& option)
{
    if (kind == "good") return VersionFault::None;
    if (kind == "none") return VersionFault::NoAnswer;
    if (kind == "wrong") return VersionFault::Wrong;
    if (kind == "lower") return VersionFault::LowerCase;
    if (kind == "short") return VersionFault::Short;
    if (kind == "long") return VersionFault::Long;
    if (kind == "nul") return VersionFault::NulFirst;
    Usage("unknown " + option + " kind: " + kind);
}

Options Parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc)
                Usage(arg + " needs a value");
            return argv[++i];
        };
        // Pages on the command line count from 1; the model counts from 0.
        auto page = [&]() { return int(Number(value(), 1, 1 << 20, arg.c_str())) - 1; };
        if (arg == "--help") {
            std::fputs(kHelp, stdout);
            std::exit(0);
        } else if (arg == "--link") {
            o.links.push_back(value());
        } else if (arg == "--image") {
            o.image = value();
        } else if (arg == "--reset-delay") {
            o.resetDelayMs = int32_t(Number(value(), 0, 3600000, "--reset-delay"));
        } else if (arg == "--manual-reset") {
            o.resetDelayMs = -1;
        } else if (arg == "--exit-after-update") {
            o.updates = 1;
        } else if (arg == "--updates") {
            o.updates = int(Number(value(), 1, 1000000, "--updates"));
        } else if (arg == "--replug-after-update") {
            o.replugAfterMs = int32_t(Number(value(), 0, 3600000, "--replug-after-update"));
        } else if (arg == "--wire-time") {
            o.wireTime = true;
        } else if (arg == "--line-paced") {
            o.linePaced = true;
        } else if (arg == "--quiet") {
            o.quiet = true;
        } else if (arg == "--no-poll-answer") {
            o.faults.noPollAnswer = true;
        } else if (arg == "--noise-before-answer") {
            o.faults.noiseBeforeAnswer = int(Number(value(), 0, 1000, "--noise-before-answer"));
        } else if (arg == "--second-answer") {
            o.faults.secondAnswer = true;
        } else if (arg == "--version") {
            o.faults.version = VersionKind(value(), arg);
        } else if (arg == "--next-version") {
            o.nextVersion = VersionKind(value(), arg);
        } else if (arg == "--no-ready") {
            o.faults.noReady = true;
        } else if (arg == "--line-feed-before-ready") {
            o.faults.lineFeedBeforeReady = true;
        } else if (arg == "--refuse-page") {
            const std::string pageAndCount = value();
            const size_t colon = pageAndCount.find(':');
            if (colon == std::string::npos)
                Usage("--refuse-page needs P:K");
            if (pageAndCount.substr(0, colon) == "all")
                o.faults.refuseEveryPage = true;
            else
                o.faults.refusePage = int(Number(pageAndCount.substr(0, colon).c_str(), 1, 1 << 20, "--refuse-page")) - 1;
            o.faults.refuseCount = int(Number(pageAndCount.substr(colon + 1).c_str(), 1, 5, "--refuse-page"));
        } else if (arg == "--garbage-page") {
            o.faults.garbagePage = page();
        } else if (arg == "--silent-after-page") {
            o.faults.silentAfterPage = page();
        } else if (arg == "--close-at-page") {
            o.faults.closeAtPage = page();
        } else if (arg == "--answer-delay") {
            o.faults.answerDelayMs = uint32_t(Number(value(), 0, 60000, "--answer-delay"));
        } else {
            Usage("unknown option: " + arg);
        }
    }
    return o;
}

// The host's side of the line as the terminal's settings give it.
Framing HostFraming(int master)
{
    termios t{};
    if (tcgetattr(master, &t) != 0)
        return k8N1(9600);
    const LineSettings s = FramingOf(t);
    Framing f;
    f.baud = s.BaudRate;  // a speed without a value never matches the Base
    f.dataBits = s.ByteSize;
    f.parity = s.Parity;
    f.stopBits = s.StopBits;
    return f;
}

std::string Describe(const Framing& f)
{
    const char parity = "NOEMS"[int(f.parity)];
    return std::to_string(f.baud) + " " + std::to_string(f.dataBits) + parity +
           (f.stopBits == LineStopBits::One ? "1" : "2");
}

class Terminal {
public:
    bool Open(std::string& slavePath)
    {
        m_Master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_Master < 0 || grantpt(m_Master) != 0 || unlockpt(m_Master) != 0)
            return false;
        const char* name = ptsname(m_Master);
        if (!name)
            return false;
        slavePath = name;
        // Held open so the terminal lives while the updater opens and closes it.
        m_Slave = open(name, O_RDWR | O_NOCTTY);
        if (m_Slave < 0)
            return false;
        termios t{};
        tcgetattr(m_Slave, &t);
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        tcsetattr(m_Slave, TCSANOW, &t);
        fcntl(m_Master, F_SETFL, fcntl(m_Master, F_GETFL) | O_NONBLOCK);
        return true;
    }
    void Close()
    {
        if (m_Master >= 0)
            close(m_Master);
        if (m_Slave >= 0)
            close(m_Slave);
        m_Master = m_Slave = -1;
    }
    ~Terminal() { Close(); }
    int Master() const { return m_Master; }

private:
    int m_Master = -1;
    int m_Slave = -1;
};

bool MakeLink(const std::string& link, const std::string& target)
{
    struct stat st{};
    if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        std::fprintf(stderr, "kv73-base-sim: %s exists and is not a symbolic link\n", link.c_str());
        return false;
    }
    // Made beside it under a hidden name and renamed over it, so that whoever
    // looks the name up finds a whole link, never one still being made. The
    // hidden name is no port to a port map or to Wine.
    const size_t slash = link.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : link.substr(0, slash + 1);
    const std::string temp = dir + "." + link.substr(dir.size()) + ".kv73-base-sim-" + std::to_string(getpid());
    unlink(temp.c_str());
    if (symlink(target.c_str(), temp.c_str()) != 0 || rename(temp.c_str(), link.c_str()) != 0) {
        std::fprintf(stderr, "kv73-base-sim: cannot create %s: %s\n", link.c_str(), std::strerror(errno));
        unlink(temp.c_str());
        return false;
    }
    return true;
}

void RemoveLinks(const std::vector<std::string>& links, const std::string& target)
{
    for (const std::string& link : links) {
        char buffer[4096];
        const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
        if (n >= 0 && std::string(buffer, size_t(n)) == target)
            unlink(link.c_str());
    }
}

bool WriteImage(const std::string& path, const std::vector<uint8_t>& image)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool ok = std::fwrite(image.data(), 1, image.size(), file) == image.size();
    return std::fclose(file) == 0 && ok;
}

// One Base on its own terminal, from plugging in to unplugging, and what the
// loop last reported of it.
struct PluggedBase {
    explicit PluggedBase(const BaseConfig& config) : model(config), link(model) {}

    Terminal terminal;
    std::string device;
    BaseModel model;
    BaseLink link;
    BaseState lastState = BaseState::Application;
    uint32_t lastBaud = 0;
    int lastPages = 0;
    int lastResends = 0;
    int lastUpdates = 0;
    Framing lastHost;
    std::vector<uint8_t> unsent;  // answers the terminal has not taken yet
};

// Base `number` (from 1) on a new terminal, linked; null when the terminal or a
// link cannot be set up (said on stderr).
std::unique_ptr<PluggedBase> Plug(const Options& options, int number)
{
    BaseConfig config;
    config.faults = options.faults;
    if (number > 1 && options.nextVersion)
        config.faults.version = *options.nextVersion;
    config.resetDelayMs = options.resetDelayMs;
    auto base = std::make_unique<PluggedBase>(config);
    if (!base->terminal.Open(base->device)) {
        std::fprintf(stderr, "kv73-base-sim: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
        return nullptr;
    }
    for (const std::string& link : options.links) {
        if (!MakeLink(link, base->device)) {
            RemoveLinks(options.links, base->device);
            return nullptr;
        }
    }
    base->link.SetWireTime(options.wireTime);
    base->link.SetLinePaced(options.linePaced);
    base->link.SetHostFraming(HostFraming(base->terminal.Master()), LinkNow());
    base->lastState = base->model.State();
    base->lastBaud = base->model.Baud();
    base->lastHost = base->link.HostFraming();
    return base;
}

// The image file of Base `number`: FILE, FILE.2, FILE.3 ...
std::string ImagePath(const std::string& image, int number)
{
    return number == 1 ? image : image + "." + std::to_string(number);
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = Parse(argc, argv);
    setvbuf(stdout, nullptr, _IOLBF, 0);

    struct sigaction stop{};
    stop.sa_handler = OnStop;
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    struct sigaction reset{};
    reset.sa_handler = OnReset;
    sigaction(SIGUSR1, &reset, nullptr);
    struct sigaction unplug{};
    unplug.sa_handler = OnUnplug;
    sigaction(SIGUSR2, &unplug, nullptr);
    signal(SIGPIPE, SIG_IGN);

    auto note = [&](const std::string& text) {
        if (!options.quiet)
            std::printf("base: %s\n", text.c_str());
    };
    int number = 1;
    std::unique_ptr<PluggedBase> base;
    auto plugIn = [&]() {
        base = Plug(options, number);
        if (!base)
            return false;
        std::printf("device: %s\n", base->device.c_str());
        for (const std::string& l : options.links)
            std::printf("link: %s -> %s\n", l.c_str(), base->device.c_str());
        note(std::string("application at ") + std::to_string(base->model.Baud()) + " baud");
        return true;
    };
    // Closing the master is the hang-up the updater sees; the next Base comes
    // `delayMs` later on a terminal of its own.
    const uint32_t replugDelayMs = options.replugAfterMs >= 0 ? uint32_t(options.replugAfterMs) : 1000u;
    uint32_t replugAtMs = 0;
    auto unplugBase = [&](uint32_t now) {
        base->terminal.Close();
        RemoveLinks(options.links, base->device);
        std::printf("unplugged: %s\n", base->device.c_str());
        base.reset();
        ++number;
        replugAtMs = now + replugDelayMs;
    };

    if (!plugIn())
        return 1;

    int updates = 0;  // end markers of all Bases
    // After an end marker the Base restarts its application; its line stays for a
    // moment before the simulator exits or unplugs it, as a real Base's would, so
    // the updater can see its last bytes leave before the hang-up.
    constexpr uint32_t kLineAfterEndMarkerMs = 100;
    enum class Leave { No, Exit, Unplug } leave = Leave::No;
    uint32_t leaveAtMs = 0;
    bool watchStdin = true;
    int status = 0;

    while (!g_Stop) {
        // Line pacing: while the host's next character is not due, what waits in
        // the terminal stays there, and the loop does not wake for it.
        const bool takeHost = base && !(base->link.LinePaced() && base->link.MsUntilHostCharDue() > 0);
        pollfd fds[2] = {{base ? base->terminal.Master() : -1, short(takeHost ? POLLIN : 0), 0},  // poll skips -1
                         {watchStdin ? STDIN_FILENO : -1, POLLIN, 0}};
        // Awake when the link next has something due, and at least once a millisecond.
        timespec timeout{0, 1000000};
        if (base) {
            const uint64_t due = base->link.NextDueUs(), linkNow = base->link.NowUs();
            if (due < linkNow + 1000u)
                timeout.tv_nsec = due > linkNow ? long(due - linkNow) * 1000 : 0;
        }
        const int count = ppoll(fds, 2, &timeout, nullptr);
        const uint32_t now = TickMs();
        const BaseLink::Micros linkNow = LinkNow();

        if (count > 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
            char buffer[256];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0)
                watchStdin = false;  // no keyboard: the delay and SIGUSR1 remain
            else if (std::memchr(buffer, '\n', size_t(n)))
                g_Reset = 1;
        }
        if (g_Unplug) {
            g_Unplug = 0;
            if (base) {
                if (!base->model.Stats().complete)  // a complete run has printed its summary already
                    std::printf("summary: %s\n", base->model.Summary().c_str());
                unplugBase(now);
            }
        }
        if (leave != Leave::No && int32_t(now - leaveAtMs) >= 0) {
            if (leave == Leave::Exit)
                break;
            leave = Leave::No;
            if (base)
                unplugBase(now);
        }
        if (!base) {
            g_Reset = 0;  // no Base, no button
            if (int32_t(now - replugAtMs) < 0)
                continue;
            if (!plugIn()) {
                status = 1;
                break;
            }
        }
        PluggedBase& b = *base;
        BaseModel& model = b.model;
        BaseLink& link = b.link;

        std::vector<uint8_t> heard;
        auto lookAtSettings = [&]() {
            const Framing host = HostFraming(b.terminal.Master());
            if (host != b.lastHost) {
                link.SetHostFraming(host, linkNow);
                note("host line " + Describe(host));
                b.lastHost = host;
            }
        };
        if (link.LinePaced()) {
            // The settings first: they give the pace of what is taken now.
            lookAtSettings();
            if (takeHost && count > 0 && (fds[0].revents & POLLIN)) {
                const size_t due = link.HostCharsDue(linkNow);
                heard.resize(std::min(due, size_t(4096)));
                const ssize_t n = heard.empty() ? 0 : read(b.terminal.Master(), heard.data(), heard.size());
                heard.resize(n > 0 ? size_t(n) : 0);
                if (heard.size() < due)
                    link.HostQueueEmpty();
            } else if (takeHost) {
                link.HostQueueEmpty();  // looked at, and nothing was waiting
            }
        } else {
            if (count > 0 && (fds[0].revents & POLLIN)) {
                uint8_t buffer[4096];
                ssize_t n;
                while ((n = read(b.terminal.Master(), buffer, sizeof buffer)) > 0)
                    heard.insert(heard.end(), buffer, buffer + n);
            }
            // Read first, then look at the settings: the updater waits after writing
            // before it changes speed, but may write at once after a change.
            lookAtSettings();
        }
        if (!heard.empty())
            link.HostSend(heard.data(), heard.size(), linkNow);

        if (g_Reset) {
            g_Reset = 0;
            note("reset button pressed");
            link.PressReset(linkNow);
        }
        link.Advance(linkNow);

        if (model.Baud() != b.lastBaud || model.State() != b.lastState) {
            note(std::string(StateName(model.State())) + " at " + std::to_string(model.Baud()) + " baud");
            b.lastBaud = model.Baud();
            b.lastState = model.State();
        }
        const BaseModel::RunStats& stats = model.Stats();
        if (stats.pagesAccepted != b.lastPages || stats.resendsRequested != b.lastResends) {
            // Only news: the counts start again at 0 with the boot loader's next run.
            if (stats.resendsRequested > b.lastResends)
                note("page " + std::to_string(stats.pagesAccepted + 1) + " asked for again");
            if (stats.pagesAccepted > b.lastPages)
                note("page " + std::to_string(stats.pagesAccepted) + " accepted");
            b.lastPages = stats.pagesAccepted;
            b.lastResends = stats.resendsRequested;
        }

        if (link.Closed()) {
            note("closing the line");
            b.terminal.Close();
            break;
        }

        const std::vector<uint8_t> answer = link.TakeHostBytes();
        b.unsent.insert(b.unsent.end(), answer.begin(), answer.end());
        if (!b.unsent.empty()) {
            const ssize_t n = write(b.terminal.Master(), b.unsent.data(), b.unsent.size());
            if (n > 0)
                b.unsent.erase(b.unsent.begin(), b.unsent.begin() + n);
        }

        if (model.CompletedUpdates() != b.lastUpdates) {
            b.lastUpdates = model.CompletedUpdates();
            ++updates;
            const std::string image = ImagePath(options.image, number);
            if (!WriteImage(image, model.Image())) {
                std::fprintf(stderr, "kv73-base-sim: cannot write %s: %s\n", image.c_str(), std::strerror(errno));
                status = 1;
                break;
            }
            std::printf("image: %s (%zu bytes)\n", image.c_str(), model.Image().size());
            std::printf("summary: %s\n", model.Summary().c_str());
            leaveAtMs = now + kLineAfterEndMarkerMs;
            if (options.updates > 0 && updates >= options.updates)
                leave = Leave::Exit;
            else if (options.replugAfterMs >= 0)
                leave = Leave::Unplug;
        }
    }

    if (base) {
        RemoveLinks(options.links, base->device);
        if (!base->model.Stats().complete)  // a complete run has printed its summary already
            std::printf("summary: %s\n", base->model.Summary().c_str());
    }
    return status;
}

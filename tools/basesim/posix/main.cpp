// kv73-base-sim: the simulated Tarnel KV7.3 Base behind a pseudo-terminal.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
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
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/basesim/BaseLink.h"
#include "tools/basesim/BaseModel.h"
#include "tools/basesim/RandomFaults.h"
#include "tools/basesim/posix/HostReader.h"

using namespace basesim;

namespace {

// Printed whole by --help. The defaults and limits quoted here are set again in Options and in
// Parse (1000 ms reset delay, 1 to 256 Bases, K from 1 to 5), so a change in one place has to be
// made in the others too.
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
    "Standard input takes one command a line: an empty line (Enter) presses the reset\n"
    "button of every Base plugged in; \"reset B\" presses Base B's; \"unplug B\" unplugs\n"
    "Base B 100 ms later, if it is still plugged in, so that what the updater wrote\n"
    "before the command reaches it first (its summary is printed, its slot's next Base comes\n"
    "after the replug delay) and is ignored once Base B has gone. SIGUSR1 resets every\n"
    "Base, SIGUSR2 unplugs every Base.\n"
    "\n"
    "Bases are numbered from 1 in the order they are plugged in, over all slots.\n"
    "With --bases or --random-faults every line about a Base starts \"slot S base B: \"\n"
    "(\"slot 3 base 17: device: /dev/pts/9\"; the notes without \"base: \"), and each\n"
    "Base prints exactly one summary line: at its end marker, when it is unplugged\n"
    "without one, or at exit.\n"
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
    "  --trace                a note for each read of the host's bytes: how many, the line\n"
    "                         settings they are judged by, the first 8 in hex\n"
    "  --bases N              serve N Bases (1 to 256) at once, each in a slot of its own\n"
    "                         (1 to N) on a terminal of its own; with N > 1 every --link must\n"
    "                         hold {n}, replaced by the slot number plus --slot-offset\n"
    "  --slot-offset K        added to the slot number for {n} in --link (default: 0):\n"
    "                         --bases 8 --link DIR/COM{n} --slot-offset 10 links COM11..COM18\n"
    "  --random-faults SEED   every Base, each new one after a replug included, draws its\n"
    "                         fault from SEED (an unsigned 64-bit number) and its own number:\n"
    "                         about half none, the rest one of the faults below or\n"
    "                         unplug-at-page P, unplug-in-reset-wait (pages 1 to 4); the same\n"
    "                         SEED gives every Base the same fault again; the summary ends\n"
    "                         \", fault: NAME\" (\"none\" or the option, without its dashes, that\n"
    "                         gives it: \"refuse-page 2:5\"); no fault option goes with it\n"
    "  --max-bases N          plug in no more than N Bases in all: a slot stays empty once\n"
    "                         its Base has gone after that\n"
    "  --help                 this text\n"
    "\n"
    "Faults (pages count from 1, as the updater shows them):\n"
    "  --no-poll-answer       the boot loader never answers the poll\n"
    "  --noise-before-answer N  N noise bytes ('A', 'B', ...) before each 0xD0\n"
    "  --second-answer        0xD0 twice for each poll\n"
    "  --late-poll-answer     a 0xD0 that comes late: just before the version answer\n"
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
    "  --unplug-at-page P     unplug as page P arrives, before answering it (as SIGUSR2)\n"
    "  --unplug-in-reset-wait unplug after the restart command, before any reset\n"
    "\n"
    "Exit status: 0 after SIGTERM or SIGINT, after --updates or --exit-after-update, or after\n"
    "the line was closed by --close-at-page (by any Base); 1 when a terminal, a link or a file cannot be\n"
    "set up; 2 for a usage error.\n";

// The handlers do no more than set these flags, because little else may be done inside a signal
// handler. The main loop acts on them once a pass, so two SIGUSR1 that arrive within one pass
// press the buttons once.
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

// Wraps to 0 after 2^32 ms, about 49.7 days, so deadlines built on it are compared by the sign of
// the 32-bit difference, never with a plain less-than. A deadline set at 0xFFFFFFA1 plus 100 is 5;
// at 0xFFFFFFF0 the difference is -21, not yet due, and at 5 it is 0, due.
uint32_t TickMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint32_t(uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u);
}

struct Options {
    std::vector<std::string> links;
    std::string image = "base-image.bin";
    // Becomes -1 with --manual-reset. It is handed to the model unchanged through BaseConfig.
    int32_t resetDelayMs = 1000;
    int updates = 0;             // exit after this many end markers; 0: never
    int32_t replugAfterMs = -1;  // negative: the Base stays after an update
    // Unset means that later Bases keep the answer of --version. An explicit "good" is a set
    // value, and so can end a fault after the first Base.
    std::optional<VersionFault> nextVersion;
    bool wireTime = false;
    bool linePaced = false;
    bool quiet = false;
    bool trace = false;
    int bases = 1;
    // Kept apart from the count because "--bases 1" also asks for the labelled output, though it
    // gives the same number as the default.
    bool basesGiven = false;
    int slotOffset = 0;
    std::optional<uint64_t> randomSeed;
    int maxBases = 0;  // 0: no limit
    // Records that a fault option was named, whatever its value: "--version good" counts too,
    // though it changes nothing in `faults`.
    bool faultGiven = false;
    BaseFaults faults;
};

// Exits with status 2. Being noreturn, it may stand where a value would otherwise have to be
// returned, as at the end of VersionKind.
[[noreturn]] void Usage(const std::string& message)
{
    std::fprintf(stderr, "kv73-base-sim: %s\nTry 'kv73-base-sim --help'.\n", message.c_str());
    std::exit(2);
}

// Reads a whole decimal number or ends the program through Usage. The bounds are inclusive and
// belong to the caller, whose casts to narrower types rely on them.
long Number(const char* text, long low, long high, const char* option)
{
    char* end = nullptr;
    // strtol tells of overflow through errno and leaves it alone on success, so an old value must
    // be cleared first.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // `end == text` catches text without digits, such as an empty argument, and `*end` catches a
    // tail, as in "12x". A minus sign passes strtol, but no caller's lower bound is below 0, so
    // the range check turns it away.
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high)
        Usage(std::string("bad value for ") + option + ": " + text);
    return value;
}

uint64_t Seed(const char* text)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // strtoull takes a leading minus and wraps the result, so "-1" would become
    // 18446744073709551615. Asking for a digit first refuses that, as well as a plus sign or
    // leading spaces.
    if (errno != 0 || end == text || *end != '\0' || !(*text >= '0' && *text <= '9'))
        Usage(std::string("bad value for --random-faults: ") + text);
    return uint64_t(value);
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

// Works from left to right, and a later option overwrites an earlier one: after "--reset-delay 500
// --manual-reset" the delay is -1. The --link option collects its values instead. Checks that
// involve two options wait until the end, so the order of the options does not matter to them.
Options Parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves `i` on to the word it returns, so a branch must call it exactly once. The word is
        // taken even if it looks like an option itself.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc)
                Usage(arg + " needs a value");
            return argv[++i];
        };
        // Pages on the command line count from 1; the model counts from 0.
        auto page = [&]() { return int(Number(value(), 1, 1 << 20, arg.c_str())) - 1; };
        // Must name the options that write to `faults` or `nextVersion`. One left out would slip
        // past the check at the end, and its fault would be silently lost, because plugIn uses the
        // drawn faults alone when there is a seed.
        const bool fault = arg == "--no-poll-answer" || arg == "--noise-before-answer" || arg == "--second-answer" ||
                           arg == "--late-poll-answer" || arg == "--version" || arg == "--next-version" ||
                           arg == "--no-ready" || arg == "--line-feed-before-ready" || arg == "--refuse-page" ||
                           arg == "--garbage-page" || arg == "--silent-after-page" || arg == "--close-at-page" ||
                           arg == "--answer-delay" || arg == "--unplug-at-page" || arg == "--unplug-in-reset-wait";
        o.faultGiven = o.faultGiven || fault;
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
            // Writes the same field as --updates, so the last of the two on the command line
            // decides.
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
        } else if (arg == "--trace") {
            o.trace = true;
        } else if (arg == "--bases") {
            o.bases = int(Number(value(), 1, 256, "--bases"));
            o.basesGiven = true;
        } else if (arg == "--slot-offset") {
            o.slotOffset = int(Number(value(), 0, 1000000, "--slot-offset"));
        } else if (arg == "--random-faults") {
            o.randomSeed = Seed(value());
        } else if (arg == "--max-bases") {
            o.maxBases = int(Number(value(), 1, 1000000000, "--max-bases"));
        } else if (arg == "--no-poll-answer") {
            o.faults.noPollAnswer = true;
        } else if (arg == "--noise-before-answer") {
            o.faults.noiseBeforeAnswer = int(Number(value(), 0, 1000, "--noise-before-answer"));
        } else if (arg == "--second-answer") {
            o.faults.secondAnswer = true;
        } else if (arg == "--late-poll-answer") {
            o.faults.latePollAnswer = true;
        } else if (arg == "--version") {
            o.faults.version = VersionKind(value(), arg);
        } else if (arg == "--next-version") {
            o.nextVersion = VersionKind(value(), arg);
        } else if (arg == "--no-ready") {
            o.faults.noReady = true;
        } else if (arg == "--line-feed-before-ready") {
            o.faults.lineFeedBeforeReady = true;
        } else if (arg == "--refuse-page") {
            // "2:5" gives refusePage 1 (counted from 0) and refuseCount 5; "all:3" sets
            // refuseEveryPage and refuseCount 3. The split is at the first colon, so "2:5:1" fails
            // in Number, which finds ":1" left over after the 5.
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
        } else if (arg == "--unplug-at-page") {
            o.faults.unplugAtPage = page();
        } else if (arg == "--unplug-in-reset-wait") {
            o.faults.unplugInResetWait = true;
        } else {
            Usage("unknown option: " + arg);
        }
    }
    // Without {n} the slots would all expand to one name, and each Base plugged in would take the
    // link away from the one before it. With a single Base {n} is optional, but is still replaced
    // when present.
    if (o.bases > 1)
        for (const std::string& link : o.links)
            if (link.find("{n}") == std::string::npos)
                Usage("with --bases above 1 every --link needs {n}: " + link);
    // Checked after the loop, so it holds whether the seed or the fault option came first.
    if (o.randomSeed && o.faultGiven)
        Usage("--random-faults draws each Base's fault: give no fault option with it");
    return o;
}

// Gives the settings in the usual short form, such as "9600 8N1". The letters are picked by the
// value of `parity`, so their order must follow that enum. A stop-bit setting other than One
// prints as 2.
std::string Describe(const Framing& f)
{
    const char parity = "NOEMS"[int(f.parity)];
    return std::to_string(f.baud) + " " + std::to_string(f.dataBits) + parity +
           (f.stopBits == LineStopBits::One ? "1" : "2");
}

// Owns both ends of one pseudo-terminal. It lives inside a PluggedBase, which is held by pointer
// and not copied, so the two descriptors have a single owner and are closed once.
class Terminal {
public:
    // On failure errno is left for the caller's message, and what was opened so far stays in the
    // members until Close or the destructor releases it.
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
        // A new terminal echoes and edits lines as for a person typing. Left so, the Base's
        // answers would come back as if the host had sent them, and the CR that ends the version
        // answer would reach the updater as a line feed. Raw mode is set before the path is
        // announced or linked.
        termios t{};
        tcgetattr(m_Slave, &t);
        cfmakeraw(&t);
        // CLOCAL ignores the modem control lines and CREAD enables the receiver, as a program
        // expects of a plain serial port.
        t.c_cflag |= CLOCAL | CREAD;
        // With EXTPROC set, each change of the settings wakes the reader (a status
        // packet): the updater's own changes keep the flag.
        t.c_lflag |= EXTPROC;
        // The speed at which the simulated application starts. No bits are clocked on a
        // pseudo-terminal: the speed is a stored setting, which the simulator reads back as the
        // host's side of the line.
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        tcsetattr(m_Slave, TCSANOW, &t);
        // In packet mode a read from the master yields a control byte first: zero ahead of data,
        // flag bits for a status change. Code that reads this descriptor has to take that byte
        // off.
        const int packet = 1;
        ioctl(m_Master, TIOCPKT, &packet);
        // A write to a full terminal then returns at once instead of stopping the loop, which
        // serves the other Bases as well. What was not taken stays in PluggedBase::unsent.
        fcntl(m_Master, F_SETFL, fcntl(m_Master, F_GETFL) | O_NONBLOCK);
        // A program started from this one would otherwise inherit both ends and keep the terminal
        // alive after Close, so that the updater would see no hang-up.
        fcntl(m_Master, F_SETFD, FD_CLOEXEC);
        fcntl(m_Slave, F_SETFD, FD_CLOEXEC);
        return true;
    }
    // May be called again, since the members go back to -1: the destructor does nothing after an
    // explicit Close. Call HostReader::Unwatch first, while Master() still gives the descriptor
    // being watched.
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

// Points `link` at `target`, replacing an existing symbolic link but refusing to touch any other
// kind of file. The reason for a failure is printed here, so callers only pass the false on.
bool MakeLink(const std::string& link, const std::string& target)
{
    struct stat st{};
    // lstat looks at the name itself. stat would follow the link: one left behind to a vanished
    // terminal would look absent, and one to a live terminal would look like a device and be
    // refused.
    if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        std::fprintf(stderr, "kv73-base-sim: %s exists and is not a symbolic link\n", link.c_str());
        return false;
    }
    // Made beside it under a hidden name and renamed over it, so that whoever
    // looks the name up finds a whole link, never one still being made. The
    // hidden name is no port to a port map or to Wine.
    const size_t slash = link.rfind('/');
    // The temporary name has to be in the same directory, because rename cannot cross file
    // systems. "ports/COM7" in process 1234 gives "ports/.COM7.kv73-base-sim-1234"; a link without
    // a slash gets its temporary name in the current directory.
    const std::string dir = slash == std::string::npos ? "" : link.substr(0, slash + 1);
    const std::string temp = dir + "." + link.substr(dir.size()) + ".kv73-base-sim-" + std::to_string(getpid());
    // symlink fails on a name that exists, such as one left by an earlier process that had the
    // same number.
    unlink(temp.c_str());
    if (symlink(target.c_str(), temp.c_str()) != 0 || rename(temp.c_str(), link.c_str()) != 0) {
        // Printed before the clean-up below, because unlink may overwrite errno.
        std::fprintf(stderr, "kv73-base-sim: cannot create %s: %s\n", link.c_str(), std::strerror(errno));
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// Removes a link only while it still leads to `target`. A name that has since been pointed at
// another terminal, by a later Base or another program, is left alone, and so is one that is
// missing or is no link.
void RemoveLinks(const std::vector<std::string>& links, const std::string& target)
{
    for (const std::string& link : links) {
        char buffer[4096];
        // readlink adds no terminating NUL, so the text is built from the returned length. A
        // target too long for the buffer is cut, and then does not match.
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
    // Buffered bytes may reach the disk only at fclose, so its result counts as well. It stands
    // before `ok` so that the file is closed even after a short write.
    return std::fclose(file) == 0 && ok;
}

// One Base on its own terminal, from plugging in to unplugging, and what the
// loop last reported of it.
struct PluggedBase {
    // `link` is built on `model`, so `model` must stay declared before it: members are built in
    // the order of declaration and destroyed in reverse.
    explicit PluggedBase(const BaseConfig& config) : model(config), link(model) {}

    int number = 0;  // from 1, in the order plugged in over all slots
    std::string fault = "none";
    // Tells this Base's events from those of an earlier one. The descriptor would not do, since
    // the system hands out a closed number again.
    uint64_t plugId = 0;
    Terminal terminal;
    std::string device;
    BaseModel model;
    BaseLink link;
    // This and the other `last` fields hold what has been reported. The loop compares them with
    // the model after advancing it, prints the difference as notes and stores the new values.
    BaseState lastState = BaseState::Application;
    uint32_t lastBaud = 0;
    int lastPages = 0;
    int lastResends = 0;
    int lastUpdates = 0;
    uint64_t lastUs = 0;              // the link's latest time: events stamped earlier run then
    std::deque<uint8_t> queued;       // line pacing: the host's bytes its line has not carried yet
    std::vector<uint8_t> unsent;      // answers the terminal has not taken yet
};

// A place a Base is plugged into: its own links, one Base at a time.
struct Slot {
    int index = 0;  // from 1
    std::vector<std::string> links;
    std::unique_ptr<PluggedBase> base;
    uint32_t plugAtMs = 0;  // when empty: the next Base comes then
    // Unplug means that the Base is to go once `leaveAtMs` is reached; with No that time means
    // nothing. unplugBase sets it back, so a pending departure cannot carry over to the next Base
    // in the slot.
    enum class Leave { No, Unplug } leave = Leave::No;
    uint32_t leaveAtMs = 0;
};

// Replaces each {n}: "DIR/COM{n}" with 11 gives "DIR/COM11". The search starts over after a
// replacement but comes to an end, since each one takes away an "n" and puts in digits.
std::string Expand(std::string link, int number)
{
    for (size_t at; (at = link.find("{n}")) != std::string::npos;)
        link.replace(at, 3, std::to_string(number));
    return link;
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
    // Into a pipe, stdout would be buffered in large blocks, and a program waiting for the
    // "device:" line would not see it until much later. Line buffering sends each line as it ends.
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
    // If whoever reads the output goes away, a write then fails instead of killing the process,
    // which would leave the links behind.
    signal(SIGPIPE, SIG_IGN);

    const bool labelled = options.basesGiven || options.randomSeed.has_value();
    // A line about a Base: as it always was with one Base, labelled with its slot
    // and number with several.
    auto say = [&](const Slot& slot, const std::string& text) {
        // A labelled line reads the number from `slot.base`, so the slot must hold a Base here.
        // For this reason plugIn speaks after filling the slot and unplugBase before emptying it.
        if (labelled)
            std::printf("slot %d base %d: %s\n", slot.index, slot.base->number, text.c_str());
        else
            std::printf("%s\n", text.c_str());
    };
    // For running commentary, dropped by --quiet. Lines that must appear regardless, such as
    // device, link and summary, go through `say`.
    auto note = [&](const Slot& slot, const std::string& text) {
        if (!options.quiet)
            say(slot, labelled ? text : "base: " + text);
    };
    auto summary = [&](const Slot& slot) {
        std::string line = "summary: " + slot.base->model.Summary();
        if (options.randomSeed)
            line += ", fault: " + slot.base->fault;
        say(slot, line);
    };

    HostReader reader;
    // The Bases' answers must leave in time too (a poll answer written after the
    // updater has purged its input becomes part of the version): the loop runs at
    // real-time priority as well, below the reader, where that is permitted. It
    // sleeps in ppoll between its events.
    sched_param loopPriority{};
    // On Linux the lowest SCHED_FIFO priority is 1, so this asks for 5. pthread_setschedparam
    // returns the error number itself and does not set errno, hence strerror(refused). A refusal
    // is reported and the simulator goes on.
    loopPriority.sched_priority = sched_get_priority_min(SCHED_FIFO) + 4;
    if (const int refused = pthread_setschedparam(pthread_self(), SCHED_FIFO, &loopPriority))
        std::fprintf(stderr, "kv73-base-sim: the Bases' loop runs at normal priority (real-time refused: %s)\n",
                     std::strerror(refused));
    // Sized once and not resized afterwards, so the pointers from withBase and the references
    // taken in the loop stay valid.
    std::vector<Slot> slots(size_t(options.bases));
    for (size_t i = 0; i < slots.size(); ++i) {
        slots[i].index = int(i) + 1;
        for (const std::string& link : options.links)
            slots[i].links.push_back(Expand(link, slots[i].index + options.slotOffset));
    }
    // Numbers the Bases and is what --max-bases limits. It goes up only after a Base has its
    // terminal and links, and does not go down when one is unplugged, so a number is not used
    // again.
    int plugged = 0;  // Bases plugged in so far, all slots
    uint64_t plugIds = 0;

    // Base number `plugged + 1` into `slot`, on a new terminal, linked; false when
    // the terminal or a link cannot be set up (said on stderr).
    auto plugIn = [&](Slot& slot) {
        const int number = plugged + 1;
        BaseConfig config;
        std::string fault = "none";
        if (options.randomSeed) {
            // Depends on the seed and the Base's number, not on its slot. With several slots the
            // order of replugging decides which slot gets which number, but Base 17 draws the same
            // fault in any of them.
            const DrawnFault drawn = DrawFault(*options.randomSeed, uint64_t(number));
            config.faults = drawn.faults;
            fault = drawn.name;
        } else {
            config.faults = options.faults;
            // Goes by the Base's number, not by replugging: with --bases 3, Bases 2 and 3 have the
            // next version's answer from the start.
            if (number > 1 && options.nextVersion)
                config.faults.version = *options.nextVersion;
        }
        config.resetDelayMs = options.resetDelayMs;
        // Built outside the slot and moved in when all is ready. An early return destroys it,
        // which closes its terminal, and leaves the slot empty.
        auto base = std::make_unique<PluggedBase>(config);
        base->number = number;
        base->fault = fault;
        base->plugId = ++plugIds;
        if (!base->terminal.Open(base->device)) {
            std::fprintf(stderr, "kv73-base-sim: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
            return false;
        }
        for (const std::string& link : slot.links) {
            if (!MakeLink(link, base->device)) {
                // Takes back the links made before the failing one. Those not yet replaced lead
                // elsewhere, and RemoveLinks leaves them.
                RemoveLinks(slot.links, base->device);
                return false;
            }
        }
        ++plugged;
        base->lastUs = MonotonicUs();
        base->link.SetWireTime(options.wireTime);
        base->link.SetLinePaced(options.linePaced);
        // The link and the reader start from the same settings: Watch below is given what is
        // stored here. A change made by the host in between then still shows as a difference.
        base->link.SetHostFraming(TerminalFraming(base->terminal.Master()), BaseLink::Micros{base->lastUs});
        base->lastState = base->model.State();
        base->lastBaud = base->model.Baud();
        reader.Watch(base->terminal.Master(), base->plugId, base->link.HostFraming());
        slot.base = std::move(base);
        // Comes after the links are made, so a program that waits for this line can open the
        // terminal under its linked name at once.
        say(slot, "device: " + slot.base->device);
        for (const std::string& l : slot.links)
            say(slot, "link: " + l + " -> " + slot.base->device);
        note(slot, std::string("application at ") + std::to_string(slot.base->model.Baud()) + " baud");
        return true;
    };
    // Closing the master is the hang-up the updater sees; the next Base comes
    // `replugDelayMs` later on a terminal of its own.
    const uint32_t replugDelayMs = options.replugAfterMs >= 0 ? uint32_t(options.replugAfterMs) : 1000u;
    auto unplugBase = [&](Slot& slot, uint32_t now) {
        // This reference dies with slot.base.reset() below, so whatever needs the Base, including
        // the device name for the links and the message, has to come before that. Callers must not
        // use their own references to it afterwards either.
        PluggedBase& b = *slot.base;
        if (!b.model.Stats().complete)  // a complete run has printed its summary already
            summary(slot);
        // Must come before Close: the reader's thread may be using the descriptor, and once closed
        // its number can be given to another terminal.
        reader.Unwatch(b.terminal.Master());
        b.terminal.Close();
        RemoveLinks(slot.links, b.device);
        say(slot, "unplugged: " + b.device);
        slot.base.reset();
        slot.leave = Slot::Leave::No;
        slot.plugAtMs = now + replugDelayMs;
    };
    // Null when that Base has gone or has not been plugged in yet.
    auto withBase = [&](int number) -> Slot* {
        for (Slot& slot : slots)
            if (slot.base && slot.base->number == number)
                return &slot;
        return nullptr;
    };

    for (Slot& slot : slots)
        if (!plugIn(slot))
            return 1;

    int updates = 0;  // end markers of all Bases
    // After an end marker the Base restarts its application; its line stays for a
    // moment before the simulator exits or unplugs it, as a real Base's would, so
    // the updater can see its last bytes leave before the hang-up.
    constexpr uint32_t kLineAfterEndMarkerMs = 100;
    // Optional, because any 32-bit value, 0 included, is a valid tick and none could stand for
    // "not set".
    std::optional<uint32_t> exitAtMs;
    bool watchStdin = true;
    std::string typed;  // standard input not yet ended by a line feed
    std::vector<int> resets;  // Bases whose button is pressed; 0: every Base
    int status = 0;
    bool closedLine = false;

    while (!g_Stop && !closedLine) {
        // The events start at 0 and the result of ppoll is not looked at: when a signal interrupts
        // the wait they stay 0, and the pass goes on as if nothing had arrived, on to the signal
        // flags.
        pollfd fds[2] = {{reader.WakeFd(), POLLIN, 0}, {watchStdin ? STDIN_FILENO : -1, POLLIN, 0}};  // poll skips -1
        // Awake when a link next has something due, and at least once a millisecond.
        uint64_t waitUs = 1000;
        const uint64_t before = MonotonicUs();
        for (const Slot& slot : slots)
            if (slot.base) {
                // `due` is in the link's own time, which stands still between passes, so the clock
                // time since the last advance is taken off. With the link at 5000, due at 5400 and
                // 150 us gone by, 250 us remain; due at 5100 gives 0, no wait.
                const uint64_t due = slot.base->link.NextDueUs(), linkNow = slot.base->link.NowUs();
                // The link's time runs with the clock: it was last advanced to lastUs.
                const uint64_t elapsed = before > slot.base->lastUs ? before - slot.base->lastUs : 0;
                if (due != UINT64_MAX)
                    waitUs = std::min(waitUs, due > linkNow + elapsed ? due - linkNow - elapsed : 0);
            }
        // ppoll is used for its fine timeout, as poll counts whole milliseconds. waitUs is at most
        // 1000, so the nanoseconds stay at or below 1000000, well within the range allowed for
        // tv_nsec.
        timespec timeout{0, long(waitUs) * 1000};
        ppoll(fds, 2, &timeout, nullptr);
        // One reading serves the whole pass, so deadlines are set and tested against the same
        // moment for all slots.
        const uint32_t now = TickMs();
        // What the hosts wrote, each with the settings it was written under; the
        // links run no further than the time up to which every event is in hand,
        // so that a byte is never queued later than it was read.
        uint64_t nowUs = 0;
        std::vector<HostReader::Event> events = reader.Take(nowUs);

        // A closed input is reported as ready again and again. Reading it gives 0 or an error,
        // which turns the watch off; otherwise the loop would never sleep again.
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
            char buffer[256];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0)
                watchStdin = false;  // no keyboard: the delay and the signals remain
            else
                typed.append(buffer, size_t(n));
            // One read may bring several lines or part of one. From "reset 2\nunp" the first
            // command is carried out, and "unp" waits for the rest of its line.
            for (size_t nl; (nl = typed.find('\n')) != std::string::npos; typed.erase(0, nl + 1)) {
                std::string line = typed.substr(0, nl);
                // An Enter sent as CR LF must still count as the empty line that presses every
                // button.
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                int number = 0;
                char word[16] = {};
                // Catches text after the number: "reset 2 x" makes sscanf return 3 and "reset"
                // alone returns 1, while only 2 is accepted. The width 15 leaves room for the NUL
                // in `word`.
                char extra = 0;
                if (line.empty())
                    resets.push_back(0);
                else if (std::sscanf(line.c_str(), "%15s %d %c", word, &number, &extra) == 2 && number > 0 &&
                         (std::strcmp(word, "reset") == 0 || std::strcmp(word, "unplug") == 0)) {
                    // The first letter is enough, since just "reset" and "unplug" get this far.
                    // The number is not checked here: a press for a Base that is not plugged in
                    // matches nobody and is cleared at the end of the pass.
                    if (word[0] == 'r')
                        resets.push_back(number);
                    else if (Slot* slot = withBase(number); slot && slot->leave == Slot::Leave::No) {
                        // Pulled as a person pulls it, after the updater has said its
                        // word: what the updater wrote before that (its end marker)
                        // reaches the Base first, even when this command comes ahead
                        // of those bytes' turn in the loop. Gone already: nothing to do.
                        slot->leave = Slot::Leave::Unplug;
                        slot->leaveAtMs = now + kLineAfterEndMarkerMs;
                    }
                } else
                    std::fprintf(stderr, "kv73-base-sim: unknown command: %s\n", line.c_str());
            }
        }
        if (g_Reset) {
            // Cleared before acting, so a signal that comes in afterwards is kept for the next
            // pass.
            g_Reset = 0;
            resets.push_back(0);
        }
        if (g_Unplug) {
            g_Unplug = 0;
            // Acts at once, without the 100 ms grace of the typed command. Events already taken
            // for these Bases are dropped, since their plugId no longer matches any Base.
            for (Slot& slot : slots)
                if (slot.base)
                    unplugBase(slot, now);
        }
        if (exitAtMs && int32_t(now - *exitAtMs) >= 0)
            break;

        for (Slot& slot : slots) {
            // Comes before the test for an empty slot, so with a replug delay of 0 the next Base
            // is plugged in during the same pass.
            if (slot.leave == Slot::Leave::Unplug && slot.base && int32_t(now - slot.leaveAtMs) >= 0)
                unplugBase(slot, now);
            if (!slot.base) {
                // Once the limit is reached the slot stays empty, but the loop keeps serving the
                // others and runs until a signal or another end condition.
                if (int32_t(now - slot.plugAtMs) < 0 || (options.maxBases > 0 && plugged >= options.maxBases))
                    continue;
                // The break leaves just the loop over the slots; the test of `status` after it
                // ends the main loop.
                if (!plugIn(slot)) {
                    status = 1;
                    break;
                }
            }
            PluggedBase& b = *slot.base;
            BaseModel& model = b.model;
            BaseLink& link = b.link;
            // Events of a moment the link has passed run at its time: a byte a little
            // late, never one judged by other settings.
            auto at = [&](uint64_t us) {
                // Keeps time from running backwards: with lastUs at 1000, an event stamped 900
                // runs at 1000. Later calls in the pass start from there.
                b.lastUs = std::max(b.lastUs, us);
                return BaseLink::Micros{b.lastUs};
            };
            // Line pacing: the bytes the host's line has started by `t` go, at the
            // settings in force; the rest wait as in the UART's transmit queue.
            auto carry = [&](BaseLink::Micros t) {
                if (b.queued.empty())
                    return;
                // More characters may be due than the host has written, so the count is cut to
                // what is queued.
                const size_t due = std::min(link.HostCharsDue(t), b.queued.size());
                if (due > 0) {
                    // HostSend takes a pointer and a length, and a deque is not stored in one
                    // piece, so the bytes are copied out first.
                    const std::vector<uint8_t> going(b.queued.begin(), b.queued.begin() + long(due));
                    b.queued.erase(b.queued.begin(), b.queued.begin() + long(due));
                    link.HostSend(going.data(), going.size(), t);
                }
                // With the early return above, the link hears of this once for each time the queue
                // runs dry, from the call that took the last byte.
                if (b.queued.empty())
                    link.HostQueueEmpty();
            };
            for (const HostReader::Event& e : events) {
                // The list holds the events of all Bases, so each slot picks out its own. Events
                // of a Base that has left are matched by none.
                if (e.plugId != b.plugId)
                    continue;
                // The order matters from here on: queued characters that started before this event
                // go under the old settings, then the new settings take effect, and then the
                // event's own bytes are sent under them.
                const BaseLink::Micros t = at(e.us);
                if (link.LinePaced())
                    carry(t);
                if (e.framing != link.HostFraming()) {
                    link.SetHostFraming(e.framing, t);
                    note(slot, "host line " + Describe(e.framing));
                }
                if (e.bytes.empty())
                    continue;
                if (options.trace) {
                    std::string hex;
                    for (size_t i = 0; i < e.bytes.size() && i < 8; ++i) {
                        // Exactly a space, two hex digits and the NUL.
                        char two[4];
                        std::snprintf(two, sizeof two, " %02X", e.bytes[i]);
                        hex += two;
                    }
                    note(slot, "host sent " + std::to_string(e.bytes.size()) + " at " + Describe(e.framing) + ":" + hex);
                }
                if (link.LinePaced()) {
                    const bool wasEmpty = b.queued.empty();
                    b.queued.insert(b.queued.end(), e.bytes.begin(), e.bytes.end());
                    if (wasEmpty)
                        link.HostCharsDue(t);  // found holding characters now: the first may start
                    carry(t);
                } else {
                    link.HostSend(e.bytes.data(), e.bytes.size(), t);
                }
            }
            // Done even when this Base had no events, so that its link's time moves on and its
            // timed answers come due.
            const BaseLink::Micros t = at(nowUs);
            if (link.LinePaced())
                carry(t);

            // Presses follow the host's bytes taken in this pass, so the Base has been sent what
            // was written before the button went down.
            for (const int pressed : resets)
                if (pressed == 0 || pressed == b.number) {
                    note(slot, "reset button pressed");
                    link.PressReset(t);
                }
            link.Advance(t);

            // Looked at once a pass: a state entered and left again within one Advance is not
            // reported.
            if (model.Baud() != b.lastBaud || model.State() != b.lastState) {
                note(slot, std::string(StateName(model.State())) + " at " + std::to_string(model.Baud()) + " baud");
                b.lastBaud = model.Baud();
                b.lastState = model.State();
            }
            const BaseModel::RunStats& stats = model.Stats();
            // Pages are shown counting from 1. With 4 pages accepted the one asked for again is
            // number 5, hence the + 1, while the page just accepted has the count itself as its
            // number.
            if (stats.pagesAccepted != b.lastPages || stats.resendsRequested != b.lastResends) {
                // Only news: the counts start again at 0 with the boot loader's next run.
                if (stats.resendsRequested > b.lastResends)
                    note(slot, "page " + std::to_string(stats.pagesAccepted + 1) + " asked for again");
                if (stats.pagesAccepted > b.lastPages)
                    note(slot, "page " + std::to_string(stats.pagesAccepted) + " accepted");
                b.lastPages = stats.pagesAccepted;
                b.lastResends = stats.resendsRequested;
            }

            // The Base stays in its slot, without a terminal, so that the code after the main loop
            // can still remove its links and print its summary. The exit status stays 0, and no
            // further answers are written.
            if (link.Closed()) {
                note(slot, "closing the line");
                reader.Unwatch(b.terminal.Master());
                b.terminal.Close();
                closedLine = true;
                break;
            }
            if (model.CablePulled()) {
                note(slot, "pulling its cable");
                unplugBase(slot, now);
                // `b`, `model` and `link` refer to a Base that no longer exists, so nothing below
                // may run for this slot. The next pass deals with the empty slot.
                continue;
            }

            const std::vector<uint8_t> answer = link.TakeHostBytes();
            // New answers go behind those still waiting, which keeps the bytes in order. After a
            // short write only the part taken is erased; after a failed one, as when the terminal
            // is full, all of it is tried again next pass.
            b.unsent.insert(b.unsent.end(), answer.begin(), answer.end());
            if (!b.unsent.empty()) {
                const ssize_t n = write(b.terminal.Master(), b.unsent.data(), b.unsent.size());
                if (n > 0)
                    b.unsent.erase(b.unsent.begin(), b.unsent.begin() + n);
            }

            // Comes after the write above, so the answers at hand have been offered to the
            // terminal before the image is saved and a departure is scheduled.
            if (model.CompletedUpdates() != b.lastUpdates) {
                b.lastUpdates = model.CompletedUpdates();
                ++updates;
                const std::string image = ImagePath(options.image, b.number);
                if (!WriteImage(image, model.Image())) {
                    std::fprintf(stderr, "kv73-base-sim: cannot write %s: %s\n", image.c_str(), std::strerror(errno));
                    status = 1;
                    break;
                }
                say(slot, "image: " + image + " (" + std::to_string(model.Image().size()) + " bytes)");
                summary(slot);
                // Reaching the limit takes precedence over replugging: the Base stays plugged in
                // until the exit. The time is set once, so end markers from other Bases do not put
                // the exit off.
                if (options.updates > 0 && updates >= options.updates) {
                    if (!exitAtMs)
                        exitAtMs = now + kLineAfterEndMarkerMs;
                } else if (options.replugAfterMs >= 0) {
                    // The replug delay runs from the unplugging, not from the end marker: with
                    // --replug-after-update 500 the Base goes 100 ms after the marker and the next
                    // comes about 600 ms after it.
                    slot.leave = Slot::Leave::Unplug;
                    slot.leaveAtMs = now + kLineAfterEndMarkerMs;
                }
            }
        }
        // Cleared after the loop over the slots, not inside it, because a press with number 0 has
        // to reach all of them.
        resets.clear();
        if (status != 0)
            break;
    }

    // Reached by signal, update limit, closed line or error alike. The Bases still plugged in lose
    // their links and print their summaries; their terminals close when `slots` is destroyed on
    // return, which is why the reader lets go of them first.
    for (Slot& slot : slots) {
        if (!slot.base)
            continue;
        reader.Unwatch(slot.base->terminal.Master());
        RemoveLinks(slot.links, slot.base->device);
        if (!slot.base->model.Stats().complete)  // a complete run has printed its summary already
            summary(slot);
    }
    return status;
}

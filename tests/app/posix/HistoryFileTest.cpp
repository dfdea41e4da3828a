#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <csignal>
#include <functional>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/posix/HistoryFile.h"
#include "app/qt/QtSha256.h"
#include "tests/doubles/MemoryHistory.h"
#include "tests/doubles/ScratchDir.h"

namespace {

// A line of its writer and number, long enough (several KB) that a torn or
// interleaved write would show.
std::string LineOf(int writer, int number)
{
    std::string line = "{\"writer\":" + std::to_string(writer) + ",\"n\":" + std::to_string(number) + ",\"pad\":\"";
    line.append(size_t(3000 + (number % 7) * 500), char('a' + writer % 26));
    return line + "\"}";
}

// Every line whole, and each writer's lines all there, in its own order.
void ExpectEveryLineWhole(const std::vector<std::string>& lines, int writers, int perWriter)
{
    ASSERT_EQ(size_t(writers * perWriter), lines.size());
    std::map<int, int> next;
    for (const std::string& line : lines) {
        const int writer = std::atoi(line.c_str() + std::string("{\"writer\":").size());
        ASSERT_GE(writer, 0);
        ASSERT_LT(writer, writers);
        ASSERT_EQ(LineOf(writer, next[writer]), line) << "a line torn or interleaved";
        ++next[writer];
    }
    for (int writer = 0; writer < writers; ++writer)
        EXPECT_EQ(perWriter, next[writer]);
}

// Several threads and several processes appending at once lose no line and
// interleave none.
TEST(PosixHistoryFile, AppendsUnderContentionStayWhole)
{
    ScratchDir dir;
    const std::string path = dir.Root() + "/history.jsonl";
    constexpr int kPerWriter = 200;
    {
        std::vector<std::thread> threads;
        for (int writer = 0; writer < 6; ++writer)
            threads.emplace_back([&, writer] {
                PosixHistoryFile file(path);
                for (int n = 0; n < kPerWriter; ++n) {
                    std::string error;
                    EXPECT_TRUE(file.Append(LineOf(writer, n), error)) << error;
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        PosixHistoryFile file(path);
        std::vector<std::string> lines;
        std::string error;
        ASSERT_TRUE(AllLines(file, lines, error)) << error;
        ExpectEveryLineWhole(lines, 6, kPerWriter);
    }
    std::filesystem::remove(path);
    {
        std::vector<pid_t> children;
        for (int writer = 0; writer < 4; ++writer) {
            const pid_t child = fork();
            ASSERT_NE(-1, child);
            if (child == 0) {
                PosixHistoryFile file(path);
                bool ok = true;
                for (int n = 0; n < kPerWriter; ++n) {
                    std::string error;
                    ok = file.Append(LineOf(writer, n), error) && ok;
                }
                _exit(ok ? 0 : 1);
            }
            children.push_back(child);
        }
        for (pid_t child : children) {
            int status = 0;
            ASSERT_EQ(child, waitpid(child, &status, 0));
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        PosixHistoryFile file(path);
        std::vector<std::string> lines;
        std::string error;
        ASSERT_TRUE(AllLines(file, lines, error)) << error;
        ExpectEveryLineWhole(lines, 4, kPerWriter);
    }
}

// The folders below the base are made, the user's own; the base itself (a home
// that is not there) never is; a history not written yet reads as empty.
TEST(PosixHistoryFile, FoldersAreMadePrivateButNeverTheHome)
{
    ScratchDir dir;
    std::string error;
    PosixHistoryFile missingHome(dir.Root() + "/home/.local/state/kv73update/history.jsonl", dir.Root() + "/home");
    std::vector<std::string> lines;
    EXPECT_TRUE(AllLines(missingHome, lines, error));
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(missingHome.Append("{}", error));
    EXPECT_NE(std::string::npos, error.find("is missing")) << error;
    EXPECT_FALSE(std::filesystem::exists(dir.Root() + "/home"));

    std::filesystem::create_directory(dir.Root() + "/home");
    EXPECT_TRUE(missingHome.Append("{\"a\":1}", error)) << error;
    for (const char* folder : {"/home/.local", "/home/.local/state", "/home/.local/state/kv73update"}) {
        struct stat info {};
        ASSERT_EQ(0, stat((dir.Root() + folder).c_str(), &info)) << folder;
        EXPECT_EQ(0700u, info.st_mode & 0777u) << folder;
    }
    struct stat info {};
    ASSERT_EQ(0, stat(missingHome.Location().c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777u);

    // A file named for --log: its folder must be there.
    PosixHistoryFile log(dir.Root() + "/nowhere/log.jsonl");
    EXPECT_FALSE(log.Append("{}", error));
}

// A history that cannot be read is an error, never an empty or partial history,
// and the error is the reason alone: the caller names the file.
TEST(PosixHistoryFile, AnUnreadableHistoryIsAnErrorThatNamesOnlyTheReason)
{
    ScratchDir dir;
    dir.Write("afile", "");
    std::filesystem::create_directory(dir.PathOf("afolder"));
    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {dir.PathOf("afile") + "/history.jsonl", std::strerror(ENOTDIR)},  // opened, not there
        {dir.PathOf("afolder"), std::strerror(EISDIR)},                    // opened, not read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<std::string> lines{"left over"};
        std::string error;
        EXPECT_FALSE(AllLines(PosixHistoryFile(c.path, dir.Root()), lines, error));
        EXPECT_TRUE(lines.empty());
        EXPECT_EQ(c.reason, error);
    }
}

// Runs `op` in a child process and gives its result, or "hung" when it has not
// ended within 5 s (the child is then ended): a history must never hold a run.
std::string WithinFiveSeconds(const std::function<std::string()>& op)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        const std::string result = op();
        (void)!write(pipeFds[1], result.data(), result.size());
        _exit(0);
    }
    close(pipeFds[1]);
    int status = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= giveUp) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            close(pipeFds[0]);
            return "hung";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string result;
    char chunk[256];
    for (ssize_t count; (count = read(pipeFds[0], chunk, sizeof chunk)) > 0;)
        result.append(chunk, size_t(count));
    close(pipeFds[0]);
    return result;
}

// A FIFO or a device in the history's place (or a --log FILE's) is refused at
// once, writing and reading, never waited on: a FIFO nobody reads held a run's
// end for ever. The reason says what is there.
TEST(PosixHistoryFile, OnlyARegularFileIsUsedAndNothingElseIsWaitedOn)
{
    ScratchDir dir;
    const std::string fifo = dir.PathOf("fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    struct Case {
        std::string path;
        bool read;      // ReadLines, else Append
        bool otherEnd;  // a process holds the FIFO's other end open, reading nothing or writing nothing
        std::string result;
    };
    const Case cases[] = {
        {fifo, false, false, "refused: it is a FIFO, not a regular file"},
        {fifo, false, true, "refused: it is a FIFO, not a regular file"},
        {fifo, true, false, "refused: it is a FIFO, not a regular file"},
        {fifo, true, true, "refused: it is a FIFO, not a regular file"},
        {"/dev/null", false, false, "refused: it is a character device, not a regular file"},
        {"/dev/zero", true, false, "refused: it is a character device, not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + (c.read ? " read" : " append") + (c.otherEnd ? " with its other end open" : ""));
        pid_t other = -1;
        if (c.otherEnd) {
            other = fork();
            if (other == 0) {
                const int fd = open(fifo.c_str(), c.read ? O_WRONLY : O_RDONLY);
                pause();
                _exit(fd >= 0 ? 0 : 1);
            }
        }
        const std::string result = WithinFiveSeconds([&c] {
            PosixHistoryFile file(c.path, "/");
            std::string error;
            std::vector<std::string> lines;
            const bool done = c.read ? AllLines(file, lines, error) : file.Append("{\"n\":1}", error);
            return done ? std::string("done") : "refused: " + error;
        });
        if (other > 0) {
            kill(other, SIGKILL);
            waitpid(other, nullptr, 0);
        }
        EXPECT_EQ(c.result, result);
    }
}

// A file that ends part-way through a line (a crash while it was written, another
// program's line) does not swallow the next record: that starts a line of its own.
// On either system's line ends.
TEST(PosixHistoryFile, ARecordAfterABrokenLastLineStartsALineOfItsOwn)
{
    using Lines = std::vector<std::string>;
    const struct {
        const char* before;
        Lines lines;
    } cases[] = {
        {"", {"{\"n\":1}"}},
        {"{\"a\":1}\n", {"{\"a\":1}", "{\"n\":1}"}},
        {"{\"a\":1}\n{\"frag", {"{\"a\":1}", "{\"frag", "{\"n\":1}"}},
        {"{", {"{", "{\"n\":1}"}},
        {"{\"a\":1}\r", {"{\"a\":1}\r", "{\"n\":1}"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.before)));
        ScratchDir dir;
        dir.Write("history.jsonl", c.before);
        PosixHistoryFile file(dir.PathOf("history.jsonl"));
        std::string error;
        ASSERT_TRUE(file.Append("{\"n\":1}", error)) << error;
        Lines lines;
        ASSERT_TRUE(AllLines(file, lines, error)) << error;
        EXPECT_EQ(c.lines, lines);
    }
}

// A line the disk takes only part of (full, or past the process's file size
// limit) is cut back: the file is as it was, no fragment for the next record to
// be glued to, and the reason is the system's.
TEST(PosixHistoryFile, ALineTheDiskTookOnlyPartOfIsCutBack)
{
    ScratchDir dir;
    const std::string path = dir.PathOf("history.jsonl");
    const std::string before = "{\"a\":1}\n{\"b\":2}\n";
    dir.Write("history.jsonl", before);
    const std::string result = WithinFiveSeconds([&] {
        // Room for 10 more bytes: the kernel writes those, then refuses the rest.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = rlim_t(before.size() + 10);
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return std::string("no limit");
        std::string error;
        return PosixHistoryFile(path).Append(LineOf(1, 1), error) ? std::string("done") : error;
    });
    EXPECT_EQ(std::strerror(EFBIG), result);
    EXPECT_EQ(before, ReadWholeFile(path));
    PosixHistoryFile file(path);
    std::string error;
    ASSERT_TRUE(file.Append("{\"c\":3}", error)) << error;
    EXPECT_EQ(before + "{\"c\":3}\n", ReadWholeFile(path));
}

// Another process holding the history's flock (`flock FILE sleep 60`, a program
// that hangs while it writes) until Release.
class LockHolder {
public:
    LockHolder(const std::string& path, int kind)
    {
        int locked[2];
        int release[2];
        if (pipe(locked) != 0 || pipe(release) != 0)
            return;
        m_Child = fork();
        if (m_Child == 0) {
            close(locked[0]);
            close(release[1]);
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            const char said = fd >= 0 && flock(fd, kind) == 0 ? 'y' : 'n';
            if (write(locked[1], &said, 1) != 1)
                _exit(1);
            char ignored;
            while (read(release[0], &ignored, 1) > 0) {
            }
            _exit(0);
        }
        close(locked[1]);
        close(release[0]);
        m_Release = release[1];
        char said = 'n';
        m_Locked = m_Child > 0 && read(locked[0], &said, 1) == 1 && said == 'y';
        close(locked[0]);
    }
    ~LockHolder() { Release(); }
    bool Locked() const { return m_Locked; }
    void Release()
    {
        if (m_Release >= 0)
            close(m_Release);
        m_Release = -1;
        if (m_Child > 0)
            waitpid(m_Child, nullptr, 0);
        m_Child = -1;
    }

private:
    pid_t m_Child = -1;
    int m_Release = -1;
    bool m_Locked = false;
};

// A lock another process keeps is waited for about 2 s, not for as long as it
// is kept: past that the line is not written, or the history not read, and the
// reason says so. Readers share; a holder that lets go in time is waited for.
TEST(PosixHistoryFile, ALockAnotherProcessKeepsIsWaitedForTwoSecondsAtMost)
{
    enum class Op { Append, Read };
    struct Case {
        const char* what;
        int kind;        // the other process's flock
        Op op;
        int releaseMs;   // it lets go after this long; 0: not before we give up
        bool succeeds;
    };
    const Case cases[] = {
        {"append beside a writer", LOCK_EX, Op::Append, 0, false},
        {"append beside a reader", LOCK_SH, Op::Append, 0, false},
        {"read beside a writer", LOCK_EX, Op::Read, 0, false},
        {"read beside a reader", LOCK_SH, Op::Read, 0, true},
        {"append beside a writer that lets go in time", LOCK_EX, Op::Append, 300, true},
        {"read beside a writer that lets go in time", LOCK_EX, Op::Read, 300, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string path = dir.Root() + "/history.jsonl";
        PosixHistoryFile file(path);
        std::string error;
        ASSERT_TRUE(file.Append("{\"n\":1}", error)) << error;
        LockHolder other(path, c.kind);
        ASSERT_TRUE(other.Locked());
        std::thread letGo;
        if (c.releaseMs > 0)
            letGo = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.releaseMs));
                other.Release();
            });
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::string> lines;
        const bool done = c.op == Op::Append ? file.Append("{\"n\":2}", error) : AllLines(file, lines, error);
        const auto tookMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (letGo.joinable())
            letGo.join();
        other.Release();
        EXPECT_EQ(c.succeeds, done) << error;
        if (!c.succeeds) {
            EXPECT_EQ("another program has kept it locked for 2 s", error);
            EXPECT_GE(tookMs, 1900);
            EXPECT_LT(tookMs, 4000);
            EXPECT_TRUE(lines.empty());
        }
        if (c.releaseMs > 0) {
            EXPECT_GE(tookMs, c.releaseMs - 50);
        }
        std::vector<std::string> after;
        ASSERT_TRUE(AllLines(file, after, error)) << error;
        EXPECT_EQ(c.op == Op::Append && c.succeeds ? 2u : 1u, after.size());
        if (c.op == Op::Read && c.succeeds) {
            EXPECT_EQ(after, lines);
        }
    }
}

TEST(PosixHistoryFile, DefaultPlaceFollowsTheEnvironment)
{
    const char* saved[] = {std::getenv("KV73_HISTORY"), std::getenv("XDG_STATE_HOME"), std::getenv("HOME")};
    const std::string keep[] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : "", saved[2] ? saved[2] : ""};
    unsetenv("KV73_HISTORY");
    unsetenv("XDG_STATE_HOME");
    setenv("HOME", "/home/tester", 1);
    EXPECT_EQ("/home/tester/.local/state/kv73update/history.jsonl", PosixHistoryFile::Default().Location());
    setenv("XDG_STATE_HOME", "/var/state/tester", 1);
    EXPECT_EQ("/var/state/tester/kv73update/history.jsonl", PosixHistoryFile::Default().Location());
    setenv("KV73_HISTORY", "/tmp/h.jsonl", 1);
    EXPECT_EQ("/tmp/h.jsonl", PosixHistoryFile::Default().Location());
    unsetenv("KV73_HISTORY");
    unsetenv("XDG_STATE_HOME");
    unsetenv("HOME");
    EXPECT_EQ("", PosixHistoryFile::Default().Location());
    const char* names[] = {"KV73_HISTORY", "XDG_STATE_HOME", "HOME"};
    for (int i = 0; i < 3; ++i)
        if (saved[i] != nullptr)
            setenv(names[i], keep[i].c_str(), 1);
}

// The adapter behind a port, as sysfs tells it; nothing where it knows nothing.
TEST(PosixHistoryFile, PortFactsComeFromThePortMapAndSysfs)
{
    ScratchDir dir;
    namespace fs = std::filesystem;
    const std::string root = dir.Root();
    fs::create_directories(root + "/map");
    fs::create_directories(root + "/dev");
    {
        std::ofstream(root + "/dev/ttyUSB0");
        std::ofstream(root + "/dev/ttyS0");
    }
    fs::create_symlink(root + "/dev/ttyUSB0", root + "/map/COM7");
    fs::create_symlink(root + "/dev/ttyS0", root + "/map/COM1");
    // /sys/class/tty/ttyUSB0/device -> the interface, two below the USB device.
    const std::string usb = root + "/sys/devices/usb1/1-2";
    fs::create_directories(usb + "/1-2:1.0/ttyUSB0");
    fs::create_directories(root + "/sys/class/tty/ttyUSB0");
    fs::create_symlink(usb + "/1-2:1.0/ttyUSB0", root + "/sys/class/tty/ttyUSB0/device");
    std::ofstream(usb + "/idVendor") << "0403\n";
    std::ofstream(usb + "/idProduct") << "6001\n";
    std::ofstream(usb + "/serial") << "A10K3XYZ\n";

    const PortFacts usbPort = PosixPortFacts(root + "/map", 7, root + "/sys");
    EXPECT_EQ(root + "/dev/ttyUSB0", usbPort.device);
    EXPECT_EQ("0403", usbPort.usbVendor);
    EXPECT_EQ("6001", usbPort.usbProduct);
    EXPECT_EQ("A10K3XYZ", usbPort.usbSerial);

    const PortFacts uart = PosixPortFacts(root + "/map", 1, root + "/sys");
    EXPECT_EQ(root + "/dev/ttyS0", uart.device);
    EXPECT_EQ("", uart.usbVendor);
    EXPECT_EQ("", PosixPortFacts(root + "/map", 9, root + "/sys").device);

    // An entry that follows the adapter: the node it has now; none while it is unplugged.
    std::ofstream(usb + "/1-2:1.0/bInterfaceNumber") << "00\n";
    std::ofstream(usb + "/1-2:1.0/ttyUSB0/port_number") << "0\n";
    fs::create_symlink("usb:0403:6001:A10K3XYZ:if00-port0", root + "/map/COM3");
    const PortFacts followed = PosixPortFacts(root + "/map", 3, root + "/sys", root + "/dev");
    EXPECT_EQ(root + "/dev/ttyUSB0", followed.device);
    EXPECT_EQ("A10K3XYZ", followed.usbSerial);
    fs::remove(root + "/sys/class/tty/ttyUSB0/device");
    EXPECT_EQ("", PosixPortFacts(root + "/map", 3, root + "/sys", root + "/dev").device);
}

TEST(QtSha256, KnownDigests)
{
    QtSha256 sha;
    EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", sha.Hex(""));
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", sha.Hex("abc"));
    EXPECT_EQ("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0", sha.Hex(std::string(1000000, 'a')));
    // Made piece by piece, as a firmware file is read: the same digests, pieces of
    // any size (none, one byte, an odd size across the 64-byte blocks).
    const std::unique_ptr<ISha256Digest> abc = sha.Begin();
    abc->Add("", 0);
    abc->Add("a", 1);
    abc->Add("bc", 2);
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", abc->Hex());
    const std::string million(1000000, 'a');
    for (const size_t piece : {size_t(63), size_t(256), size_t(65537)}) {
        SCOPED_TRACE(piece);
        const std::unique_ptr<ISha256Digest> digest = sha.Begin();
        for (size_t at = 0; at < million.size(); at += piece)
            digest->Add(million.data() + at, std::min(piece, million.size() - at));
        EXPECT_EQ("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0", digest->Hex());
    }
}

}  // namespace

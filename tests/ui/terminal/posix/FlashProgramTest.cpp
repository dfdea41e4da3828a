// The real kv73-flash process against kv73-base-sim processes on pseudo-terminals,
// in real time: its output forms, exit codes, signals, files and settings.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/Version.h"

#include "tests/doubles/ScratchDir.h"
#include "tests/tools/posix/SimProcess.h"
#include "tests/ui/terminal/JsonLines.h"

namespace {

constexpr const char* kSuccess = "The Tarnel KV7.3 Base firmware has been successfully updated.     ";

// "1:05": a duration as the summary shows it.
bool IsTime(const std::string& text)
{
    const size_t colon = text.find(':');
    if (colon == 0 || colon == std::string::npos || text.size() - colon != 3)
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (i != colon && (text[i] < '0' || text[i] > '9'))
            return false;
    return true;
}

// Whether `out` has a line whose blank-separated cells are `cells` ("m:ss": any time).
bool HasRow(const std::string& out, const std::vector<std::string>& cells)
{
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string word; words >> word;)
            fields.push_back(word);
        if (fields.size() != cells.size())
            continue;
        bool match = true;
        for (size_t i = 0; i < cells.size() && match; ++i)
            match = cells[i] == "m:ss" ? IsTime(fields[i]) : fields[i] == cells[i];
        if (match)
            return true;
    }
    return false;
}

void Pause(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// kv73-flash as a child process: standard input from /dev/null, standard output
// and error read apart. `prefix` goes before the program (setpriv ...).
class FlashProcess {
public:
    FlashProcess(const std::vector<std::string>& env, const std::vector<std::string>& args,
                 const std::vector<std::string>& prefix = {})
    {
        int out[2];
        int err[2];
        if (pipe(out) != 0 || pipe(err) != 0)
            return;
        std::vector<std::string> argv = prefix;
        argv.push_back(KV73_FLASH);
        argv.insert(argv.end(), args.begin(), args.end());
        m_Pid = fork();
        if (m_Pid == 0) {
            const int null = open("/dev/null", O_RDONLY);
            dup2(null, STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            for (int fd : {null, out[0], out[1], err[0], err[1]})
                close(fd);
            for (const std::string& entry : env) {
                const size_t equals = entry.find('=');
                setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
            }
            std::vector<char*> pointers;
            for (std::string& a : argv)
                pointers.push_back(a.data());
            pointers.push_back(nullptr);
            execv(pointers[0], pointers.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        m_Fd[0] = out[0];
        m_Fd[1] = err[0];
    }
    ~FlashProcess()
    {
        if (m_Pid > 0 && !m_Exited) {
            kill(m_Pid, SIGKILL);
            waitpid(m_Pid, nullptr, 0);
        }
        for (int fd : m_Fd)
            if (fd >= 0)
                close(fd);
    }
    FlashProcess(const FlashProcess&) = delete;
    FlashProcess& operator=(const FlashProcess&) = delete;

    // Waits up to `ms` for `text` on standard output (or error); false when it did not come.
    bool WaitForOut(const std::string& text, int ms = 8000) { return WaitFor(m_Text[0], text, ms); }
    bool WaitForErr(const std::string& text, int ms = 8000) { return WaitFor(m_Text[1], text, ms); }

    // The exit status (128 + the signal when one ended it), or -1 when it did not end in time.
    int Wait(int ms = 8000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            int status = 0;
            if (waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
                m_Exited = true;
                while (Pump(0)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() >= end)
                return -1;
            Pump(10);
        }
    }
    void Signal(int sig) { kill(m_Pid, sig); }
    const std::string& Out() const { return m_Text[0]; }
    const std::string& Err() const { return m_Text[1]; }

private:
    bool WaitFor(const std::string& stream, const std::string& text, int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (stream.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= end || !Pump(20))
                return stream.find(text) != std::string::npos;
        }
        return true;
    }
    // Reads what either stream has; false once both have ended.
    bool Pump(int ms)
    {
        pollfd p[2] = {{m_Fd[0], POLLIN, 0}, {m_Fd[1], POLLIN, 0}};
        if (poll(p, 2, ms) <= 0)
            return m_Fd[0] >= 0 || m_Fd[1] >= 0;
        for (int i = 0; i < 2; ++i) {
            if (m_Fd[i] < 0 || (p[i].revents & (POLLIN | POLLHUP)) == 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(m_Fd[i], buffer, sizeof buffer);
            if (n > 0) {
                m_Text[i].append(buffer, size_t(n));
            } else if (n == 0) {
                close(m_Fd[i]);
                m_Fd[i] = -1;
            }
        }
        return m_Fd[0] >= 0 || m_Fd[1] >= 0;
    }

    pid_t m_Pid = -1;
    int m_Fd[2] = {-1, -1};
    bool m_Exited = false;
    std::string m_Text[2];
};

// A scratch folder with a firmware package, a port map, a temporary folder and a
// configuration folder of its own: the program touches nothing of the user's.
class FlashProgram : public ::testing::Test {
protected:
    FlashProgram()
    {
        for (const char* name : {"package", "ports", "tmp", "config"})
            std::filesystem::create_directory(dir.PathOf(name));
        UseFirmware(5 * 256 + 77);  // six pages, the last one filled up
    }

    void UseFirmware(size_t length)
    {
        firmware.clear();
        for (size_t i = 0; i < length; ++i)
            firmware.push_back(char(i * 7 + i / 256));
        dir.Write("package/Tarnel_KV73_Base.txt", "KV7.3 Base 4.12\r\nKV73_Base.bin\r\n");
        dir.Write("package/KV73_Base.bin", firmware);
    }
    int Pages() const { return int((firmware.size() + 255) / 256); }
    // The firmware as a Base holds it: whole pages, the rest 0xFF.
    std::string Padded() const
    {
        std::string image = firmware;
        image.resize(size_t(Pages()) * 256, '\xFF');
        return image;
    }

    // A simulated Base linked as COM`port`, writing its image to image<port>.bin.
    std::unique_ptr<SimProcess> StartBase(int port, std::vector<std::string> options)
    {
        std::vector<std::string> args = {"--link", Link(port), "--image", Image(port)};
        args.insert(args.end(), options.begin(), options.end());
        auto sim = std::make_unique<SimProcess>(args);
        EXPECT_NE(sim->WaitForLine("link: "), "") << sim->Output();
        return sim;
    }
    // Whether the image a Base wrote is the firmware, padded (compared whole, not shown).
    bool HoldsTheFirmware(const std::string& image) const { return ReadWholeFile(image) == Padded(); }
    std::string Link(int port) const { return dir.PathOf("ports/COM" + std::to_string(port)); }
    std::string Image(int port) const { return dir.PathOf("image" + std::to_string(port) + ".bin"); }

    std::vector<std::string> Environment() const
    {
        return {"KV73_PORT_MAP=" + dir.PathOf("ports"), "TMPDIR=" + dir.PathOf("tmp"),
                "XDG_CONFIG_HOME=" + dir.PathOf("config"), "XDG_STATE_HOME=" + dir.PathOf(stateDir), "KV73_HISTORY=", "TERM=xterm"};
    }
    std::unique_ptr<FlashProcess> Flash(std::vector<std::string> args, const std::vector<std::string>& prefix = {})
    {
        args.insert(args.begin(), {"--dir", dir.PathOf("package")});
        return std::make_unique<FlashProcess>(Environment(), args, prefix);
    }

    // The page image folders the runs made and did not remove.
    std::vector<std::string> LeftFolders() const
    {
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(dir.PathOf("tmp")))
            left.push_back(entry.path().filename().string());
        return left;
    }

    ScratchDir dir;
    std::string firmware;
    std::string stateDir = "state";  // XDG_STATE_HOME, made by the program when missing
};

TEST_F(FlashProgram, UpdatesABaseAndRemembersItsPort)
{
    auto sim = StartBase(7, {"--reset-delay", "200", "--exit-after-update"});
    auto flash = Flash({"-p", "7"});
    ASSERT_EQ(flash->Wait(), 0) << flash->Out() << flash->Err();

    EXPECT_NE(flash->Out().find(std::string("COM7: Firmware Update Complete\n  ") + kSuccess + "\n"),
              std::string::npos)
        << flash->Out();
    EXPECT_TRUE(HasRow(flash->Out(), {"COM7", "updated", "6/6", "m:ss"}))
        << flash->Out();
    EXPECT_EQ(flash->Err(), "");
    EXPECT_EQ(sim->Wait(), 0);
    EXPECT_NE(sim->Output().find("summary: pages: 6, bytes: 1536, resends: 0, result: complete"), std::string::npos)
        << sim->Output();
    EXPECT_TRUE(HoldsTheFirmware(Image(7)));
    EXPECT_EQ(LeftFolders(), std::vector<std::string>());
    // The window's settings, so that the window offers the same port next time.
    const std::string settings = dir.Read("config/Halvex Systems/kv73-update.conf");
    EXPECT_NE(settings.find("[Settings]"), std::string::npos) << settings;
    EXPECT_NE(settings.find("ComPort=7"), std::string::npos) << settings;
}

// A Base given by a stable device name (a by-id link; here to the simulated
// Base's pty) gets a COM number in the port map, which the window remembers,
// and keeps it on the next run.
TEST_F(FlashProgram, ADevicePathGetsTheComNumberTheWindowShows)
{
    const std::string byId = dir.PathOf("by-id/usb-Tarnel_KV73_Base_0042-if00-port0");
    std::filesystem::create_directory(dir.PathOf("by-id"));
    // The port map's entries that lead to the by-id name.
    auto numbers = [&] {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir.PathOf("ports")))
            if (entry.is_symlink() && std::filesystem::read_symlink(entry.path()).string() == byId)
                found.push_back(entry.path().filename().string());
        return found;
    };
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        SimProcess sim({"--link", byId, "--image", Image(7), "--reset-delay", "200", "--exit-after-update"});
        ASSERT_NE(sim.WaitForLine("link: "), "") << sim.Output();
        auto flash = Flash({"-p", byId});
        ASSERT_EQ(flash->Wait(), 0) << flash->Out() << flash->Err();
        EXPECT_TRUE(HasRow(flash->Out(), {byId, "updated", "6/6", "m:ss"})) << flash->Out();
        EXPECT_EQ(sim.Wait(), 0);
        EXPECT_TRUE(HoldsTheFirmware(Image(7)));
        const std::vector<std::string> entries = numbers();
        ASSERT_EQ(entries.size(), 1u) << "one number, on every run";
        const std::string settings = dir.Read("config/Halvex Systems/kv73-update.conf");
        EXPECT_NE(settings.find("ComPort=" + entries[0].substr(3) + "\n"), std::string::npos) << settings;
    }
}

// The update leaves one record in the user's state folder, with every field;
// history shows it; a history that cannot be written changes no outcome.
TEST_F(FlashProgram, AnUpdateIsRecordedInTheHistory)
{
    auto sim = StartBase(7, {"--reset-delay", "200", "--exit-after-update"});
    auto flash = Flash({"-p", "7"});
    ASSERT_EQ(flash->Wait(), 0) << flash->Out() << flash->Err();
    EXPECT_EQ(sim->Wait(), 0);
    const std::string text = dir.Read("state/kv73update/history.jsonl");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line: " << text;
    const nlohmann::json record = nlohmann::json::parse(text);
    EXPECT_EQ(record.size(), 19u) << text;
    EXPECT_EQ(record["signer"], "unsigned");
    EXPECT_EQ(record["program"], "kv73-flash");
    EXPECT_EQ(record["version"], KV73_VERSION_TEXT);
    EXPECT_EQ(record["package_version"], "KV7.3 Base 4.12");
    EXPECT_EQ(record["firmware_file"], "KV73_Base.bin");
    EXPECT_EQ(record["firmware_size"], firmware.size());
    EXPECT_EQ(record["firmware_sha256"].get<std::string>().size(), 64u);
    EXPECT_EQ(record["port"], "COM7");
    EXPECT_EQ(record["device"].get<std::string>().rfind("/dev/pts/", 0), 0u) << text;
    EXPECT_EQ(record["boot_loader"], "TN-BA73-1.00");
    EXPECT_EQ(record["outcome"], "updated");
    EXPECT_EQ(record["message"], kSuccess);
    EXPECT_EQ(record["pages_sent"], Pages());
    EXPECT_EQ(record["pages"], Pages());
    EXPECT_GT(record["duration_ms"].get<int>(), 200);

    auto history = std::make_unique<FlashProcess>(Environment(), std::vector<std::string>{"history", "-p", "7"});
    ASSERT_EQ(history->Wait(), 0) << history->Err();
    EXPECT_NE(history->Out().find("  COM7  updated  6/6 pages  KV7.3 Base 4.12  KV73_Base.bin  sha256 " +
                                  record["firmware_sha256"].get<std::string>().substr(0, 16) + "\n"),
              std::string::npos)
        << history->Out();

    // The state folder is a file: the next update goes on as before, and says why nothing was recorded.
    dir.Write("blocked", "");
    stateDir = "blocked/state";
    auto second = StartBase(7, {"--reset-delay", "200", "--exit-after-update"});
    auto again = Flash({"-p", "7"});
    EXPECT_EQ(again->Wait(), 0) << again->Out() << again->Err();
    EXPECT_EQ(second->Wait(), 0);
    EXPECT_NE(again->Err().find("could not be written"), std::string::npos) << again->Err();
    EXPECT_TRUE(HoldsTheFirmware(Image(7)));
}

// A FIFO as the history or as --log (nobody at its other end) holds neither the
// run nor its outcome: it is refused, said once, and the run ends as the Base
// took it. history refuses to read one too, at once.
TEST_F(FlashProgram, AHistoryOrLogThatIsAFifoHoldsNothingBack)
{
    const std::string fifo = dir.PathOf("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::vector<std::string> env;
        std::vector<std::string> args;
        std::string said;
    };
    const Case cases[] = {
        {"history", {"KV73_HISTORY=" + fifo}, {}, "The update history " + fifo},
        {"--log", {}, {"--log", fifo}, "The log " + fifo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto sim = StartBase(7, {"--reset-delay", "200", "--exit-after-update"});
        std::vector<std::string> env = Environment();
        env.insert(env.end(), c.env.begin(), c.env.end());
        std::vector<std::string> args = {"--dir", dir.PathOf("package"), "-p", "7"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        FlashProcess flash(env, args);
        ASSERT_EQ(flash.Wait(20000), 0) << flash.Out() << flash.Err();
        EXPECT_EQ(sim->Wait(), 0);
        EXPECT_TRUE(HoldsTheFirmware(Image(7)));
        const std::string notice =
            c.said + " could not be written: it is a FIFO, not a regular file. The updates themselves are not affected.";
        const size_t at = flash.Err().find(notice);
        EXPECT_NE(at, std::string::npos) << flash.Err();
        EXPECT_EQ(flash.Err().find(notice, at + 1), std::string::npos) << "said once: " << flash.Err();
    }
    std::vector<std::string> env = Environment();
    env.push_back("KV73_HISTORY=" + fifo);
    FlashProcess history(env, {"history"});
    EXPECT_EQ(history.Wait(), 1) << history.Err();
    EXPECT_NE(history.Err().find("The update history " + fifo + " could not be read: it is a FIFO, not a regular file"),
              std::string::npos)
        << history.Err();
}

// A history another program keeps locked (`flock FILE sleep 60`) holds neither
// the run nor its result back for long: the record is given up after about 2 s,
// and said so; a Ctrl-C meanwhile finds no transfer going on; history fails
// naming the file. A history only read elsewhere is read as ever.
TEST_F(FlashProgram, AHistoryAnotherProgramKeepsLockedIsGivenUpAfterTwoSeconds)
{
    std::filesystem::create_directories(dir.PathOf("state/kv73update"));
    const std::string path = dir.PathOf("state/kv73update/history.jsonl");
    dir.Write("state/kv73update/history.jsonl", "");
    const int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);

    auto sim = StartBase(7, {"--reset-delay", "200", "--exit-after-update"});
    auto flash = Flash({"--json", "-p", "7"});
    // The Base took the last page: the run ends, and waits on the history.
    ASSERT_EQ(sim->Wait(20000), 0) << sim->Output();
    const auto end = std::chrono::steady_clock::now();
    Pause(300);
    flash->Signal(SIGINT);
    ASSERT_EQ(flash->Wait(), 0) << flash->Out() << flash->Err();
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - end).count();
    EXPECT_LT(tookMs, 5000) << "from the Base's end to the program's";
    EXPECT_NE(flash->Err().find("The update history " + path +
                                " could not be written: another program has kept it locked for 2 s. The updates "
                                "themselves are not affected."),
              std::string::npos)
        << flash->Err();
    EXPECT_EQ(flash->Err().find("transfer goes on"), std::string::npos) << flash->Err();
    nlohmann::json summary;
    for (const nlohmann::json& object : jsonlines::Parse(flash->Out()))
        if (object["stage"] == "summary")
            summary = object;
    EXPECT_EQ(summary["result"], "updated") << flash->Out();
    EXPECT_TRUE(HoldsTheFirmware(Image(7)));

    auto history = std::make_unique<FlashProcess>(Environment(), std::vector<std::string>{"history"});
    EXPECT_EQ(history->Wait(), 1) << history->Err();
    EXPECT_NE(history->Err().find("The update history " + path +
                                  " could not be read: another program has kept it locked for 2 s"),
              std::string::npos)
        << history->Err();

    // Another reader: no wait, no error.
    ASSERT_EQ(flock(holder, LOCK_SH), 0);
    auto read = std::make_unique<FlashProcess>(Environment(), std::vector<std::string>{"history"});
    EXPECT_EQ(read->Wait(), 0) << read->Err();
    close(holder);
    EXPECT_EQ(dir.Read("state/kv73update/history.jsonl"), "");
}

// --repeat: the Base goes away after its update and the next one comes on the
// same link; Ctrl-C while waiting for a third ends the loop with the tally. A
// Base plugged in again within one poll of the link (20 ms) is seen as well.
TEST_F(FlashProgram, RepeatUpdatesEachBaseThatComesUntilInterrupted)
{
    struct Case {
        const char* nextVersion;
        int failed;
        int exitCode;
        const char* replugMs;
    };
    for (const Case& c : {Case{"good", 0, 0, "500"}, Case{"wrong", 1, 1, "500"}, Case{"good", 0, 0, "20"}}) {
        SCOPED_TRACE(std::string(c.nextVersion) + ", replugged after " + c.replugMs + " ms");
        std::filesystem::remove(Image(7));
        std::filesystem::remove(Image(7) + ".2");
        auto sim = StartBase(7, {"--reset-delay", "200", "--replug-after-update", c.replugMs, "--next-version",
                                 c.nextVersion, "--updates", "2"});
        auto flash = Flash({"--repeat", "-p", "7"});
        ASSERT_TRUE(flash->WaitForOut("COM7: waiting for the next Base (so far: 1 updated, 0 failed)\n"))
            << flash->Out() << flash->Err();
        const std::string tally = "(so far: " + std::to_string(2 - c.failed) + " updated, " +
                                  std::to_string(c.failed) + " failed)";
        ASSERT_TRUE(flash->WaitForOut("COM7: waiting for the next Base " + tally)) << flash->Out() << flash->Err();
        Pause(300);  // well into the wait
        flash->Signal(SIGINT);
        ASSERT_EQ(flash->Wait(), c.exitCode) << flash->Out() << flash->Err();

        // The tally of the whole loop, each Base counted by how it ended.
        const std::string row = c.failed ? "\nCOM7  1 updated, 1 wrong-boot-loader\n" : "\nCOM7  2 updated\n";
        EXPECT_NE(flash->Out().find("\nPort  Bases" + row), std::string::npos) << flash->Out();
        EXPECT_NE(flash->Out().find("\n#1 "), std::string::npos) << flash->Out();
        EXPECT_TRUE(HoldsTheFirmware(Image(7)));
        EXPECT_EQ(HoldsTheFirmware(Image(7) + ".2"), c.failed == 0);
        if (c.failed) {
            EXPECT_NE(flash->Err().find(" COM7 wrong-boot-loader ("), std::string::npos) << flash->Err();
            EXPECT_NE(flash->Err().find("): Invalid version response from the Tarnel KV7.3 Base.\n"),
                      std::string::npos)
                << flash->Err();
        }
        EXPECT_EQ(LeftFolders(), std::vector<std::string>());
        sim->Signal(SIGTERM);
        EXPECT_EQ(sim->Wait(), 0);
    }
}

TEST_F(FlashProgram, CtrlCWhileWaitingForTheResetCancelsAndSendsNothing)
{
    auto sim = StartBase(7, {"--manual-reset"});
    auto flash = Flash({"-p", "7"});
    ASSERT_TRUE(flash->WaitForOut("COM7: Press & release the Tarnel Base Reset button to start update.\n"))
        << flash->Out() << flash->Err();
    ASSERT_NE(sim->WaitForLine("base: waiting for the reset button"), "") << sim->Output();
    // The run's page image folder, under TMPDIR while the run lasts.
    const std::vector<std::string> during = LeftFolders();
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during[0].rfind("kv73-flash-", 0), 0u) << during[0];
    Pause(300);
    flash->Signal(SIGINT);
    ASSERT_EQ(flash->Wait(), 130) << flash->Out() << flash->Err();

    EXPECT_TRUE(HasRow(flash->Out(), {"COM7", "cancelled", "-", "m:ss"})) << flash->Out();
    EXPECT_EQ(LeftFolders(), std::vector<std::string>());
    // The reset pressed now finds no updater on the line: the Base takes no update.
    sim->Signal(SIGUSR1);
    ASSERT_NE(sim->WaitForLine("base: boot loader"), "") << sim->Output();
    Pause(300);
    sim->Signal(SIGINT);
    EXPECT_EQ(sim->Wait(), 0);
    EXPECT_NE(sim->Output().find("summary: pages: 0, bytes: 0, resends: 0, result: no update"), std::string::npos)
        << sim->Output();
    EXPECT_EQ(sim->Output().find("base: transfer"), std::string::npos) << sim->Output();
}

// One SIGTERM (as `timeout` sends) at any moment of a run that waits for a reset
// which never comes ends the program, with 128 + SIGTERM, and leaves no folder.
TEST_F(FlashProgram, OneSigtermAtAnyMomentEndsAWaitingRun)
{
    auto sim = StartBase(7, {"--manual-reset"});
    unsigned seed = 20261216;
    for (int trial = 0; trial < 12; ++trial) {
        SCOPED_TRACE(trial);
        auto flash = Flash({"-p", "7"});
        // From the run's first word on (before it, the signal's default action ends the
        // program anyway) to well into the wait.
        ASSERT_TRUE(flash->WaitForOut("COM7: ")) << flash->Out() << flash->Err();
        seed = seed * 1103515245u + 12345u;
        Pause(int(seed / 65536 % 700));
        flash->Signal(SIGTERM);
        const int status = flash->Wait(10000);
        ASSERT_NE(status, -1) << "still running 10 s after a SIGTERM\n" << flash->Out() << flash->Err();
        EXPECT_EQ(status, 143) << flash->Out() << flash->Err();
        EXPECT_EQ(LeftFolders(), std::vector<std::string>());
    }
    sim->Signal(SIGTERM);
    EXPECT_EQ(sim->Wait(), 0);
}

// A SIGTERM during the transfer (a service stopping, `timeout`): the transfer
// goes on to its end as after a first Ctrl-C, and the exit code says the Base
// was updated; a second SIGTERM stops it and the program ends with 128 + SIGTERM.
TEST_F(FlashProgram, SigtermDuringATransferLetsItFinish)
{
    UseFirmware(15 * 256 + 100);  // sixteen pages in wire time: well over a second
    auto sim = StartBase(7, {"--reset-delay", "100", "--wire-time", "--exit-after-update"});
    auto flash = Flash({"--json", "-p", "7"});
    ASSERT_TRUE(flash->WaitForOut("\"stage\":\"page\"")) << flash->Out() << flash->Err();
    flash->Signal(SIGTERM);
    ASSERT_EQ(flash->Wait(10000), 0) << flash->Out() << flash->Err();
    EXPECT_NE(flash->Err().find("COM7: The transfer goes on"), std::string::npos) << flash->Err();
    nlohmann::json summary;
    for (const nlohmann::json& object : jsonlines::Parse(flash->Out()))
        if (object["stage"] == "summary")
            summary = object;
    EXPECT_EQ(summary["result"], "updated") << flash->Out();
    EXPECT_EQ(sim->Wait(), 0);
    EXPECT_TRUE(HoldsTheFirmware(Image(7)));
    EXPECT_EQ(LeftFolders(), std::vector<std::string>());
}

TEST_F(FlashProgram, SecondCtrlCStopsATransferBetweenPages)
{
    UseFirmware(15 * 256 + 100);  // sixteen pages in wire time: well over a second
    auto sim = StartBase(7, {"--reset-delay", "100", "--wire-time"});
    auto flash = Flash({"--json", "-p", "7"});
    ASSERT_TRUE(flash->WaitForOut("\"stage\":\"page\"")) << flash->Out() << flash->Err();
    flash->Signal(SIGINT);
    const std::string warning =
        "COM7: The transfer goes on: a Base left half-written needs another update before it works again. "
        "Press Ctrl-C again to stop it anyway.\n";
    ASSERT_TRUE(flash->WaitForErr(warning)) << flash->Out() << flash->Err();
    flash->Signal(SIGINT);
    ASSERT_EQ(flash->Wait(), 130) << flash->Out() << flash->Err();

    const size_t stopped = flash->Err().find("COM7: Firmware Update Error\n  Firmware update stopped on request.\n");
    ASSERT_NE(stopped, std::string::npos) << flash->Err();
    EXPECT_LT(flash->Err().find(warning), stopped);
    EXPECT_EQ(LeftFolders(), std::vector<std::string>());

    // The pages the result counts are the pages the Base accepted.
    nlohmann::json result;
    for (const nlohmann::json& object : jsonlines::Parse(flash->Out()))
        if (object["stage"] == "result")
            result = object;
    ASSERT_EQ(result["result"], "stopped") << flash->Out();
    const int accepted = result["page"].get<int>();
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, Pages());
    sim->Signal(SIGTERM);
    EXPECT_EQ(sim->Wait(), 0);
    EXPECT_NE(sim->Output().find("summary: pages: " + std::to_string(accepted) + ", bytes: " +
                                 std::to_string(accepted * 256) + ", resends: 0, result: incomplete"),
              std::string::npos)
        << sim->Output();
}

// Standard output on /dev/full: the update goes on as ever, and the program ends
// with 1 instead of 0, saying why on standard error.
TEST_F(FlashProgram, OutputThatCannotBeWrittenFailsTheProgramNotTheUpdate)
{
    const std::vector<std::string> toFull = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full"};
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-p", "7"}, {"--json", "-p", "7"}}) {
        SCOPED_TRACE(args.front());
        std::filesystem::remove(Image(7));
        auto sim = StartBase(7, {"--reset-delay", "200", "--exit-after-update"});
        auto flash = Flash(args, toFull);
        ASSERT_EQ(flash->Wait(10000), 1) << flash->Err();
        EXPECT_NE(flash->Err().find("kv73-flash: standard output could not be written: No space left on device\n"),
                  std::string::npos)
            << flash->Err();
        EXPECT_EQ(sim->Wait(), 0);
        EXPECT_TRUE(HoldsTheFirmware(Image(7)));
        EXPECT_EQ(LeftFolders(), std::vector<std::string>());
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list"}, {"--version"}, {"--help"}, {"check"}}) {
        SCOPED_TRACE(args.front());
        auto flash = Flash(args, toFull);
        EXPECT_EQ(flash->Wait(), 1) << flash->Err();
        EXPECT_NE(flash->Err().find("standard output could not be written"), std::string::npos) << flash->Err();
    }
}

// Two Bases at once, each line of standard output an object of its own.
TEST_F(FlashProgram, JsonOutputIsOneObjectPerLineForEveryPort)
{
    auto sim7 = StartBase(7, {"--reset-delay", "200", "--exit-after-update"});
    auto sim8 = StartBase(8, {"--reset-delay", "400", "--exit-after-update"});
    auto flash = Flash({"--json", "-p", "7", "-p", "COM8"});
    ASSERT_EQ(flash->Wait(), 0) << flash->Out() << flash->Err();
    EXPECT_EQ(flash->Err(), "");

    std::map<std::string, std::vector<std::string>> stages;
    std::map<std::string, int> lastPage;
    std::map<std::string, nlohmann::json> summary;
    for (const nlohmann::json& object : jsonlines::Parse(flash->Out())) {
        const std::string line = object.dump();
        if (object["stage"] == "notice") {
            EXPECT_EQ(object["reason"], "port-option") << line;
            continue;
        }
        for (const char* key : {"schema", "time", "stage", "port"})
            EXPECT_TRUE(object.contains(key)) << key << " in " << line;
        const std::string port = object["port"].get<std::string>();
        const std::string stage = object["stage"].get<std::string>();
        if (stages[port].empty() || stages[port].back() != stage)
            stages[port].push_back(stage);
        if (stage == "page") {
            EXPECT_EQ(object["page"].get<int>(), lastPage[port] + 1) << line;
            EXPECT_EQ(object["pages"].get<int>(), Pages()) << line;
            lastPage[port] = object["page"].get<int>();
        } else if (stage == "message" || stage == "result") {
            EXPECT_EQ(object["message"], std::string(kSuccess).substr(0, std::string(kSuccess).find_last_not_of(' ') + 1))
                << "the window's text without its padding: " << line;
        } else if (stage == "summary") {
            summary[port] = object;
        }
    }
    const std::vector<std::string> expected = {"start", "wake-up", "reset", "transfer", "page",
                                               "message", "result", "summary"};
    for (const std::string port : {"COM7", "COM8"}) {
        EXPECT_EQ(stages[port], expected) << port << "\n" << flash->Out();
        EXPECT_EQ(lastPage[port], Pages()) << port;
        EXPECT_EQ(summary[port]["result"], "updated") << port;
        EXPECT_EQ(summary[port]["updated"], 1) << port;
    }
    EXPECT_EQ(sim7->Wait(), 0);
    EXPECT_EQ(sim8->Wait(), 0);
    EXPECT_TRUE(HoldsTheFirmware(Image(7)));
    EXPECT_TRUE(HoldsTheFirmware(Image(8)));
}

// A package that cannot be used: the window's box and the reason, then the
// summary of no port, and nothing sent.
// An update, or a check, of a package that cannot be used: the same lines, the
// last one its summary.
TEST_F(FlashProgram, JsonRunWithAnUnusablePackageClosesWithItsSummary)
{
    auto sim = StartBase(7, {"--manual-reset"});
    std::filesystem::remove(dir.PathOf("package/KV73_Base.bin"));
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--json", "-p", "7"}, std::vector<std::string>{"check", "--json"}}) {
        SCOPED_TRACE(arguments[0]);
        auto flash = Flash(arguments);
        ASSERT_EQ(flash->Wait(), 2) << flash->Out() << flash->Err();
        std::vector<std::string> lines;
        for (const nlohmann::json& object : jsonlines::Parse(flash->Out()))
            lines.push_back(object["stage"].get<std::string>() + (object.contains("port") ? " of a port" : "") +
                            (object.contains("result") ? " " + object["result"].get<std::string>() : ""));
        EXPECT_EQ(lines, (std::vector<std::string>{"message", "notice", "summary package-invalid"})) << flash->Out();
        EXPECT_NE(flash->Err().find("Unable to open the firmware hex file:"), std::string::npos) << flash->Err();
    }
    sim->Signal(SIGTERM);
    EXPECT_EQ(sim->Wait(), 0);
    EXPECT_EQ(sim->Output().find("at 19200 baud"), std::string::npos) << "the Base heard something:\n" << sim->Output();
}

// A user outside the port's group: the window's message, and how to join the group.
TEST_F(FlashProgram, PortWithoutPermissionNamesTheGroupToJoin)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the program as another user";
    if (access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs setpriv";
    const passwd* nobody = getpwnam("nobody");
    const group* dialout = getgrnam("dialout");
    if (nobody == nullptr || dialout == nullptr)
        GTEST_SKIP() << "needs the user nobody and the group dialout";

    auto sim = StartBase(7, {"--manual-reset"});
    const std::string device = std::filesystem::read_symlink(Link(7)).string();
    ASSERT_EQ(chown(device.c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(chmod(device.c_str(), 0660), 0);
    // Everything else is open to the other user.
    for (const char* name : {"", "package", "ports"})
        std::filesystem::permissions(dir.PathOf(name), std::filesystem::perms(0755));
    for (const char* name : {"tmp", "config"})
        ASSERT_EQ(chown(dir.PathOf(name).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    for (const char* name : {"package/Tarnel_KV73_Base.txt", "package/KV73_Base.bin"})
        std::filesystem::permissions(dir.PathOf(name), std::filesystem::perms(0644));

    auto flash = Flash({"-p", "7"}, {"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                                     "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups"});
    ASSERT_EQ(flash->Wait(), 1) << flash->Out() << flash->Err();
    const std::string& err = flash->Err();
    // The box in one line: its first line heads the hint.
    const size_t line = err.find("COM7: open-failed (");
    ASSERT_NE(line, std::string::npos) << err;
    const std::string outcome = err.substr(line, err.find('\n', line) - line);
    EXPECT_NE(outcome.find("): Unable to open serial port COM7: "), std::string::npos) << outcome;
    const std::string hint = outcome.substr(outcome.find("COM7: ", 6));
    EXPECT_NE(hint.find("dialout"), std::string::npos) << hint;
    EXPECT_NE(hint.find("usermod -aG"), std::string::npos) << hint;
    EXPECT_TRUE(HasRow(flash->Out(), {"COM7", "open-failed", "-", "m:ss"})) << flash->Out();
    EXPECT_EQ(LeftFolders(), std::vector<std::string>());
    sim->Signal(SIGTERM);
    EXPECT_EQ(sim->Wait(), 0);
    EXPECT_NE(sim->Output().find("summary: pages: 0, bytes: 0"), std::string::npos) << sim->Output();
}

// Two COM numbers linked to one device are one port: refused before anything
// is opened, as the same device given twice by path is.
TEST_F(FlashProgram, TwoLinksToOneDeviceAreRefusedUpFront)
{
    auto sim = StartBase(7, {"--manual-reset"});
    std::filesystem::create_symlink(std::filesystem::read_symlink(Link(7)), Link(8));
    auto flash = Flash({"-p", "7", "-p", "8"});
    ASSERT_EQ(flash->Wait(), 2) << flash->Out() << flash->Err();
    const std::string device = std::filesystem::canonical(Link(7)).string();
    EXPECT_EQ(flash->Err(), "COM8 and COM7 are the same port (" + device + "); each Base needs a port of its own.\n");
    EXPECT_EQ(LeftFolders(), std::vector<std::string>());
    sim->Signal(SIGTERM);
    EXPECT_EQ(sim->Wait(), 0);
    EXPECT_NE(sim->Output().find("summary: pages: 0, bytes: 0"), std::string::npos) << sim->Output();
    EXPECT_EQ(sim->Output().find("at 19200 baud"), std::string::npos) << "the Base heard something:\n" << sim->Output();
}

}  // namespace

// kv73-base-sim as a separate process on a real pseudo-terminal, in real time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "serial/CRS232.h"
#include "serial/posix/SystemSerialDriver.h"
#include "tests/doubles/ScratchDir.h"
#include "tests/tools/posix/SimProcess.h"
#include "tools/basesim/RandomFaults.h"

using basesim::DrawFault;

namespace {

const std::string kIdent = "&%*-TN-USB-KV73-1.00";

// The updater's side, by hand, over CRS232 on the system's serial driver: the
// port map in `mapDir` names the terminal COM7.
struct Host {
    explicit Host(const std::string& mapDir, int com = 7) : driver(mapDir), port(driver)
    {
        opened = port.Open(com, 9600, 'N', 8, 1) == 1;
    }
    void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    // Collects what arrives for `ms`, or until `until` has been seen.
    std::string Collect(int ms, const std::string& until = "")
    {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            uint8_t b = 0;
            if (port.BytesWaiting() && port.Read(&b, 1) == 1)
                got.push_back(char(b));
            else
                Sleep(1);
            if (!until.empty() && got.size() >= until.size() && got.compare(got.size() - until.size(), until.size(), until) == 0)
                break;
        }
        return got;
    }
    void WakeUp(bool followSpeeds = true)
    {
        port.WriteString("\x1B$:U9");
        Sleep(30);
        if (followSpeeds)
            port.Reconfigure(19200, 'N', '8');
        port.WriteString("\x1B$:U9");
        Sleep(30);
        if (followSpeeds)
            port.Reconfigure(38400, 'N', '8');
        Sleep(30);
        port.WriteString("\x1B#:Z");
        Sleep(250);
    }
    // Polls like the updater's timer (faster) until 0xD0 or `ms` have passed.
    bool Poll(int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            uint8_t b = 0;
            while (port.BytesWaiting() && port.Read(&b, 1) == 1)
                if (b == 0xD0)
                    return true;
            port.WriteByte(0xC0);
            Sleep(50);
        }
        return false;
    }
    // Wakes the Base, polls its boot loader up and identifies; what it answers.
    std::string StartBootLoader()
    {
        WakeUp();
        if (!Poll(3000))
            return "(no poll answer)";
        Sleep(100);
        port.PurgeInput();
        port.WriteString(kIdent.c_str());
        return Collect(3000, "!");
    }
    void SendPage(uint32_t index, const std::string& data)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            port.WriteByte(uint8_t((index * 256u) >> shift));
        port.Write(reinterpret_cast<const uint8_t*>(data.data()), int(data.size()));
        uint8_t sum = 0;
        for (const char c : data)
            sum = uint8_t(sum + uint8_t(c));
        port.WriteByte(sum);
    }

    SystemSerialDriver driver;
    CRS232 port;
    bool opened = false;
};

TEST(BaseSimTool, HelpExplainsEveryOption)
{
    SimProcess sim({"--help"});
    EXPECT_EQ(sim.Wait(), 0);
    for (const char* option :
         {"--link", "--image", "--reset-delay", "--manual-reset", "--exit-after-update", "--wire-time", "--line-paced",
          "--quiet",
          "--no-poll-answer", "--noise-before-answer", "--second-answer", "--late-poll-answer", "--version", "--no-ready",
          "--line-feed-before-ready", "--refuse-page", "--garbage-page", "--silent-after-page", "--close-at-page",
          "--answer-delay", "SIGUSR1", "9600 -> 19200 -> 38400", "--updates", "--replug-after-update",
          "--next-version", "SIGUSR2", "unplugged: ", "FILE.2", "--bases", "--slot-offset", "{n}",
          "--random-faults", "--max-bases", "--unplug-at-page", "--unplug-in-reset-wait", "\"reset B\"",
          "\"unplug B\"", "slot S base B: ", ", fault: NAME"})
        EXPECT_NE(sim.Output().find(option), std::string::npos) << option;

    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--refuse-page", "2:6"}, {"--next-version", "ok"}, {"--updates", "0"}, {"--bases", "0"},
             {"--bases", "257"}, {"--bases", "2", "--link", "ports/COM7"}, {"--random-faults", "-1"},
             {"--random-faults", "18446744073709551616"}, {"--random-faults", "7", "--no-ready"},
             {"--max-bases", "0"}}) {
        SimProcess bad(args);
        EXPECT_EQ(bad.Wait(), 2) << args[0] << " " << args[1];
    }
}

TEST(BaseSimTool, TakesAnUpdateAndWritesTheImage)
{
    ScratchDir dir;
    const std::string link = dir.Root() + "/COM7";
    const std::string image = dir.Root() + "/image.bin";
    SimProcess sim({"--link", link, "--image", image, "--reset-delay", "0", "--exit-after-update", "--refuse-page", "2:1"});
    const std::string device = sim.WaitForLine("device: ").substr(8);
    ASSERT_FALSE(device.empty());
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(device, target);

    Host host(dir.Root());
    ASSERT_TRUE(host.opened);
    EXPECT_EQ(host.StartBootLoader(), "TN-BA73-1.00\r!");
    const std::string page0(256, '\x5A');
    std::string page1(256, '\xFF');
    page1[0] = '\x01';
    host.SendPage(0, page0);
    EXPECT_EQ(host.Collect(3000, "!"), "!");
    host.SendPage(1, page1);
    EXPECT_EQ(host.Collect(3000, "@"), "@");  // refused once, as asked
    host.SendPage(1, page1);
    EXPECT_EQ(host.Collect(3000, "!"), "!");
    host.port.WriteString("\xFF\xFF\xFF\xFF");

    EXPECT_EQ(sim.WaitForLine("summary: "), "summary: pages: 2, bytes: 512, resends: 1, result: complete");
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_EQ(ReadWholeFile(image), page0 + page1);
    struct stat st{};
    EXPECT_NE(lstat(link.c_str(), &st), 0);  // the link is gone with the simulator
}

TEST(BaseSimTool, FollowsTheHostsSpeedFromTheTerminal)
{
    ScratchDir dir;
    SimProcess sim({"--reset-delay", "0", "--link", dir.Root() + "/COM7"});
    ASSERT_NE(sim.WaitForLine("link: "), "");
    Host host(dir.Root());
    ASSERT_TRUE(host.opened);
    // A host that never changes speed: the second command and the restart arrive garbled.
    host.WakeUp(false);
    EXPECT_FALSE(host.Poll(600));
    EXPECT_NE(sim.WaitForLine("base: application at 19200"), "");
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_NE(sim.Output().find("summary: pages: 0, bytes: 0, resends: 0, result: no update (application)"),
              std::string::npos);
}

TEST(BaseSimTool, ResetsOnEnterAndOnSigusr1Only)
{
    for (const bool bySignal : {false, true}) {
        ScratchDir dir;
        SimProcess sim({"--manual-reset", "--link", dir.Root() + "/COM7"});
        ASSERT_NE(sim.WaitForLine("link: "), "");
        Host host(dir.Root());
        ASSERT_TRUE(host.opened);
        host.WakeUp();
        EXPECT_FALSE(host.Poll(300)) << "no reset yet";
        if (bySignal)
            sim.Signal(SIGUSR1);
        else
            sim.Type("\n");
        EXPECT_TRUE(host.Poll(2000)) << (bySignal ? "SIGUSR1" : "Enter");
        sim.Signal(SIGINT);
        EXPECT_EQ(sim.Wait(), 0);
        EXPECT_NE(sim.Output().find("result: no update (boot loader)"), std::string::npos);
    }
}

TEST(BaseSimTool, ClosesTheLineMidTransfer)
{
    ScratchDir dir;
    SimProcess sim({"--reset-delay", "0", "--close-at-page", "2", "--link", dir.Root() + "/COM7"});
    ASSERT_NE(sim.WaitForLine("link: "), "");
    Host host(dir.Root());
    ASSERT_TRUE(host.opened);
    host.WakeUp();
    ASSERT_TRUE(host.Poll(3000));
    host.port.WriteString(kIdent.c_str());
    EXPECT_EQ(host.Collect(3000, "!"), "TN-BA73-1.00\r!");
    host.SendPage(0, std::string(256, 'a'));
    EXPECT_EQ(host.Collect(3000, "!"), "!");
    host.SendPage(1, std::string(256, 'b'));
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_NE(sim.Output().find("summary: pages: 1, bytes: 256, resends: 0, result: line closed at page 2"),
              std::string::npos);
    EXPECT_EQ(host.Collect(200), "");
}

// The host's side as a bare terminal: raw, at `baud`, set at once (no drain).
void SetSpeed(int fd, speed_t baud)
{
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, baud);
    cfsetospeed(&t, baud);
    tcsetattr(fd, TCSANOW, &t);
}

// With --line-paced the host's bytes wait in the terminal until the line has
// carried the ones before, as in a UART's transmit queue: a speed change made
// at once after a long write catches its tail, which then goes out at the new
// speed and arrives garbled (without pacing all of it was taken at once); and a Base in its boot loader hears 384 bytes
// written at once at 38400 baud over about 100 ms.
TEST(BaseSimTool, LinePacedTakesTheHostsBytesAtTheLinesPace)
{
    // 40 filler characters (42 ms at 9600 baud), then the speed command.
    const std::string fillerAndCommand = std::string(40, 'x') + "\x1B$:U9";
    struct Case {
        std::vector<std::string> pacing;
        int waitBeforeChangeMs;
        bool commandHeard;
    };
    // 20 ms: half the filler's time on the line, and ample for the simulator to read.
    for (const Case& c : {Case{{"--line-paced"}, 20, false}, Case{{"--line-paced"}, 150, true},
                          Case{{"--wire-time"}, 20, true}}) {
        ScratchDir dir;
        const std::string link = dir.Root() + "/COM7";
        std::vector<std::string> args = {"--link", link, "--manual-reset"};
        args.insert(args.end(), c.pacing.begin(), c.pacing.end());
        SimProcess sim(args);
        ASSERT_NE(sim.WaitForLine("link: "), "");
        const int fd = open(link.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        SetSpeed(fd, B9600);
        ASSERT_EQ(write(fd, fillerAndCommand.data(), fillerAndCommand.size()), ssize_t(fillerAndCommand.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(c.waitBeforeChangeMs));
        SetSpeed(fd, B19200);
        EXPECT_EQ(sim.WaitForLine("base: application at 19200", 1000) != "", c.commandHeard)
            << c.pacing[0] << ", speed changed after " << c.waitBeforeChangeMs << " ms";
        close(fd);
        sim.Signal(SIGTERM);
        EXPECT_EQ(sim.Wait(), 0);
    }

    ScratchDir dir;
    SimProcess sim({"--link", dir.Root() + "/COM7", "--reset-delay", "0", "--line-paced"});
    ASSERT_NE(sim.WaitForLine("link: "), "");
    Host host(dir.Root());
    ASSERT_TRUE(host.opened);
    host.WakeUp();
    ASSERT_TRUE(host.Poll(3000));
    host.Sleep(100);
    host.port.PurgeInput();
    // 364 bytes the boot loader ignores, then the identification: 384 in one write.
    const std::string bytes = std::string(364, '\0') + kIdent;
    const auto start = std::chrono::steady_clock::now();
    host.port.Write(reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()));
    EXPECT_EQ(host.Collect(3000, "!"), "TN-BA73-1.00\r!");
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GE(ms.count(), 90) << "heard only once the line has carried them (100 ms)";
    EXPECT_LT(ms.count(), 2000);
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
}

// The link's target now; "" when there is no link.
std::string LinkTarget(const std::string& link)
{
    char target[256] = {};
    return readlink(link.c_str(), target, sizeof target - 1) > 0 ? target : "";
}

// Whether the other end of the terminal at `fd` hangs up within `ms`.
bool HangsUp(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0 && (p.revents & POLLHUP);
}

// A workshop loop: one Base taken through an update goes away, and the next,
// on a terminal of its own under the same link, answers with its own version.
TEST(BaseSimTool, AfterAnUpdateTheNextBaseComesUnderTheSameLink)
{
    ScratchDir dir;
    const std::string link = dir.Root() + "/COM7";
    const std::string image = dir.Root() + "/image.bin";
    SimProcess sim({"--link", link, "--image", image, "--reset-delay", "0", "--replug-after-update", "600",
                    "--next-version", "nul", "--updates", "2", "--quiet"});
    const std::string first = sim.WaitForLine("device: ").substr(8);
    ASSERT_NE(sim.WaitForLine("link: "), "");
    EXPECT_EQ(LinkTarget(link), first);
    // A second holder of the first terminal, to see it hang up.
    const int watcher = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(watcher, 0);

    const std::string page0(256, 'a');
    const std::string page1(256, 'b');
    {
        Host host(dir.Root());
        ASSERT_TRUE(host.opened);
        EXPECT_EQ(host.StartBootLoader(), "TN-BA73-1.00\r!");
        host.SendPage(0, page0);
        EXPECT_EQ(host.Collect(3000, "!"), "!");
        host.port.WriteString("\xFF\xFF\xFF\xFF");
        EXPECT_EQ(sim.WaitForLine("image: "), "image: " + image + " (256 bytes)");
        EXPECT_EQ(sim.WaitForLine("unplugged: "), "unplugged: " + first);
        EXPECT_EQ(LinkTarget(link), "") << "the link goes with the Base";
        EXPECT_TRUE(HangsUp(watcher, 2000));
        EXPECT_EQ(host.Collect(100), "");
        // The first terminal is still held here, so the next cannot be given its name.
        const std::string second = sim.WaitForLine("device: ").substr(8);
        EXPECT_EQ(sim.WaitForLine("link: "), "link: " + link + " -> " + second);
        EXPECT_NE(second, first);
        EXPECT_EQ(LinkTarget(link), second);
    }
    close(watcher);

    Host host(dir.Root());
    ASSERT_TRUE(host.opened);
    EXPECT_EQ(host.StartBootLoader(), std::string("\0N-BA73-1.00\r!", 14));
    host.SendPage(0, page1);
    EXPECT_EQ(host.Collect(3000, "!"), "!");
    host.port.WriteString("\xFF\xFF\xFF\xFF");
    EXPECT_EQ(sim.WaitForLine("image: "), "image: " + image + ".2 (256 bytes)");
    EXPECT_EQ(sim.Wait(), 0) << "after the second update";
    EXPECT_EQ(sim.Output().find("unplugged: " + first), sim.Output().rfind("unplugged: ")) << "one unplugging only";
    EXPECT_EQ(ReadWholeFile(image), page0);
    EXPECT_EQ(ReadWholeFile(image + ".2"), page1);
    EXPECT_EQ(LinkTarget(link), "");
}

// SIGUSR2 unplugs the Base wherever it is; the next one starts afresh in its
// application at 9600 baud and answers as the first did without --next-version.
TEST(BaseSimTool, UnplugsOnSigusr2AndTheNextBaseStartsAfresh)
{
    ScratchDir dir;
    SimProcess sim({"--link", dir.Root() + "/COM7", "--reset-delay", "0", "--replug-after-update", "200",
                    "--version", "lower"});
    const std::string first = sim.WaitForLine("device: ").substr(8);
    ASSERT_NE(sim.WaitForLine("link: "), "");
    {
        Host host(dir.Root());
        ASSERT_TRUE(host.opened);
        EXPECT_EQ(host.StartBootLoader(), "tn-ba73-1.00\r!");
        sim.Signal(SIGUSR2);
        EXPECT_EQ(sim.WaitForLine("summary: "), "summary: pages: 0, bytes: 0, resends: 0, result: incomplete");
        EXPECT_EQ(sim.WaitForLine("unplugged: "), "unplugged: " + first);
        EXPECT_NE(sim.WaitForLine("device: "), "");
        EXPECT_NE(sim.WaitForLine("link: "), "");
    }
    Host host(dir.Root());
    ASSERT_TRUE(host.opened);
    EXPECT_EQ(host.StartBootLoader(), "tn-ba73-1.00\r!");  // woken from 9600 baud
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
}

// Several Bases in one process: two slots, each on its own terminal under its
// own link, updated at the same time by two hosts; each Base's lines carry its
// slot and number, and each writes its own image.
TEST(BaseSimTool, TwoSlotsAreUpdatedAtOnce)
{
    ScratchDir dir;
    const std::string image = dir.Root() + "/image.bin";
    SimProcess sim({"--bases", "2", "--link", dir.Root() + "/COM{n}", "--slot-offset", "6", "--image", image,
                    "--reset-delay", "0", "--updates", "2", "--quiet"});
    const std::string device1 = sim.WaitForLine("slot 1 base 1: device: ").substr(23);
    EXPECT_EQ(sim.WaitForLine("slot 1 base 1: link: "), "slot 1 base 1: link: " + dir.Root() + "/COM7 -> " + device1);
    const std::string device2 = sim.WaitForLine("slot 2 base 2: device: ").substr(23);
    EXPECT_EQ(sim.WaitForLine("slot 2 base 2: link: "), "slot 2 base 2: link: " + dir.Root() + "/COM8 -> " + device2);
    EXPECT_NE(device1, device2);

    auto update = [&](int com, char fill, std::string* said) {
        Host host(dir.Root(), com);
        if (!host.opened)
            return;
        *said = host.StartBootLoader();
        for (uint32_t page = 0; page < 2; ++page) {
            host.SendPage(page, std::string(256, char(fill + page)));
            *said += host.Collect(3000, "!");
        }
        host.port.WriteString("\xFF\xFF\xFF\xFF");
        host.Sleep(50);
    };
    std::string said7, said8;
    std::thread other(update, 8, 'p', &said8);
    update(7, 'a', &said7);
    other.join();
    EXPECT_EQ(said7, "TN-BA73-1.00\r!!!");
    EXPECT_EQ(said8, "TN-BA73-1.00\r!!!");
    EXPECT_EQ(sim.Wait(), 0);
    for (const char* line : {"slot 1 base 1: summary: pages: 2, bytes: 512, resends: 0, result: complete\n",
                             "slot 2 base 2: summary: pages: 2, bytes: 512, resends: 0, result: complete\n"})
        EXPECT_NE(sim.Output().find(line), std::string::npos) << line << sim.Output();
    EXPECT_EQ(sim.Output().find("fault:"), std::string::npos) << "no fault without --random-faults";
    EXPECT_EQ(ReadWholeFile(image), std::string(256, 'a') + std::string(256, 'b'));
    EXPECT_EQ(ReadWholeFile(image + ".2"), std::string(256, 'p') + std::string(256, 'q'));
}

// Commands on standard input reach the Base named; an unplug for a Base that has
// gone already leaves the one after it alone; --max-bases stops the replugs.
TEST(BaseSimTool, CommandsNameTheirBaseAndMaxBasesStopsThePlugging)
{
    ScratchDir dir;
    SimProcess sim({"--bases", "2", "--link", dir.Root() + "/COM{n}", "--manual-reset", "--replug-after-update", "100",
                    "--max-bases", "3"});
    ASSERT_NE(sim.WaitForLine("slot 2 base 2: link: "), "");
    sim.Type("reset 2\n");
    EXPECT_NE(sim.WaitForLine("slot 2 base 2: reset button pressed"), "");
    sim.Type("unplug 1\n");
    EXPECT_EQ(sim.WaitForLine("slot 1 base 1: summary: "),
              "slot 1 base 1: summary: pages: 0, bytes: 0, resends: 0, result: no update (application)");
    EXPECT_NE(sim.WaitForLine("slot 1 base 1: unplugged: "), "");
    EXPECT_NE(sim.WaitForLine("slot 1 base 3: device: ", 2000), "") << "the slot's next Base, the third plugged";
    sim.Type("unplug 1\nreset 1\n");  // Base 1 has gone: both are nothing to do
    sim.Type("\n");                     // every Base's button, slot by slot
    EXPECT_NE(sim.WaitForLine("slot 1 base 3: reset button pressed"), "");
    EXPECT_NE(sim.WaitForLine("slot 2 base 2: reset button pressed"), "");
    sim.Type("unplug 3\n");
    EXPECT_NE(sim.WaitForLine("slot 1 base 3: unplugged: "), "");
    EXPECT_EQ(sim.WaitForLine("slot 1 base 4", 600), "") << "no fourth Base";
    sim.Signal(SIGUSR2);
    EXPECT_NE(sim.WaitForLine("slot 2 base 2: unplugged: "), "");
    EXPECT_EQ(sim.WaitForLine("slot 2 base ", 600), "") << "the slot stays empty";
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
    const std::string out = sim.Output();
    EXPECT_EQ(out.find("slot 1 base 1: reset button pressed"), std::string::npos) << out;
    EXPECT_EQ(out.find("slot 1 base 3: summary: "), out.rfind("slot 1 base 3: summary: ")) << "one summary a Base";
    for (const char* base : {"base 1: summary: ", "base 2: summary: ", "base 3: summary: "})
        EXPECT_NE(out.find(base), std::string::npos) << base;
}

// --random-faults: each Base's summary names the fault drawn for its number, and
// the fault is done. Base 1 .. 3 of a seed drawn for the kinds wanted: one
// without a fault, one whose version is wrong, one that unplugs in the reset wait.
TEST(BaseSimTool, RandomFaultsNameWhatEachBaseWasGiven)
{
    uint64_t seed = 0;
    for (;; ++seed)
        if (DrawFault(seed, 1).name == "none" && DrawFault(seed, 2).name == "version wrong" &&
            DrawFault(seed, 3).name == "unplug-in-reset-wait")
            break;
    ScratchDir dir;
    SimProcess sim({"--bases", "3", "--link", dir.Root() + "/COM{n}", "--random-faults", std::to_string(seed),
                    "--reset-delay", "0", "--replug-after-update", "100", "--max-bases", "3", "--trace"});
    ASSERT_NE(sim.WaitForLine("slot 3 base 3: link: "), "");
    {
        Host host(dir.Root(), 2);
        ASSERT_TRUE(host.opened);
        EXPECT_EQ(host.StartBootLoader(), "TN-BA73-0.97\r!") << sim.Output();
    }
    {
        Host host(dir.Root(), 3);
        ASSERT_TRUE(host.opened);
        host.WakeUp();
        EXPECT_EQ(sim.WaitForLine("slot 3 base 3: summary: "),
                  "slot 3 base 3: summary: pages: 0, bytes: 0, resends: 0, result: no update (waiting for the reset "
                  "button), fault: unplug-in-reset-wait");
        EXPECT_NE(sim.WaitForLine("slot 3 base 3: unplugged: "), "");
        EXPECT_TRUE(host.port.DeviceGone());
    }
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
    const std::string out = sim.Output();
    for (const char* line : {"slot 1 base 1: summary: pages: 0, bytes: 0, resends: 0, result: no update (application), "
                             "fault: none\n",
                             "slot 2 base 2: summary: pages: 0, bytes: 0, resends: 0, result: incomplete, fault: version "
                             "wrong\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
}

}  // namespace

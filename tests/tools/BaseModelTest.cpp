#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "serial/CRS232.h"
#include "tests/doubles/VirtualClock.h"
#include "tools/basesim/RandomFaults.h"
#include "tools/basesim/SimulatedLine.h"

using namespace basesim;

namespace {

const std::string kSpeed = "\x1B$:U9";
const std::string kRestart = "\x1B#:Z";
const std::string kIdent = "&%*-TN-USB-KV73-1.00";

std::vector<uint8_t> Frame(uint32_t offset, const std::vector<uint8_t>& page)
{
    std::vector<uint8_t> f;
    for (int shift = 24; shift >= 0; shift -= 8)
        f.push_back(uint8_t(offset >> shift));
    uint8_t sum = 0;
    for (uint8_t b : page) {
        f.push_back(b);
        sum = uint8_t(sum + b);
    }
    f.push_back(sum);
    return f;
}

// A host on CRS232 over the in-process line, on virtual time.
struct Bench {
    explicit Bench(BaseConfig config = {}) : model(config), line(clock, model, 3), port(line)
    {
        EXPECT_EQ(port.Open(3, 9600, 'N', 8, 1), 1);
    }
    void Send(const std::string& s) { port.WriteString(s.c_str()); }
    void SendBytes(const std::vector<uint8_t>& b) { port.Write(b.data(), int(b.size())); }
    void Wait(uint32_t ms) { BusyWait(clock, ms); }
    std::string Received()
    {
        std::string out;
        uint8_t b = 0;
        while (port.BytesWaiting() && port.Read(&b, 1) == 1)
            out.push_back(char(b));
        return out;
    }
    // Application to boot loader, the way the updater does it.
    void WakeUp()
    {
        Send(kSpeed);
        Wait(30);
        port.Reconfigure(19200, 'N', '8');
        Send(kSpeed);
        Wait(30);
        port.Reconfigure(38400, 'N', '8');
        Wait(30);
        Send(kRestart);
        Wait(250);
        line.PressReset();
    }

    VirtualClock clock{1000};
    BaseModel model;
    SimulatedLine line;
    CRS232 port;
};

TEST(Uart, SameFramingPassesEveryByteUnchanged)
{
    for (int v = 0; v < 256; ++v) {
        const auto got = Resample(uint8_t(v), k8N1(38400), k8N1(38400));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].value, v);
        EXPECT_FALSE(got[0].error);
    }
}

TEST(Uart, OtherSpeedOrFramingGarblesEveryProtocolByte)
{
    struct Case {
        Framing tx, rx;
    };
    const Case cases[] = {{k8N1(9600), k8N1(19200)}, {k8N1(19200), k8N1(9600)}, {k8N1(38400), k8N1(9600)},
                          {k8N1(9600), k8N1(38400)}, {k8N1(19200), k8N1(38400)}, {k8N1(38400), k8N1(19200)}};
    const std::string protocolBytes = kSpeed + kRestart + kIdent + "\xC0\xD0!@\r";
    for (const Case& c : cases) {
        for (const char ch : protocolBytes) {
            const uint8_t v = uint8_t(ch);
            const auto got = Resample(v, c.tx, c.rx);
            const bool intact = got.size() == 1 && got[0].value == v && !got[0].error;
            EXPECT_FALSE(intact) << "byte " << int(v) << " from " << c.tx.baud << " to " << c.rx.baud;
            EXPECT_EQ(got.size(), Resample(v, c.tx, c.rx).size());  // deterministic
        }
    }
    // Same speed, other framing: values change or fail their parity check.
    const Framing sevenEven{9600, 7, LineParity::Even, LineStopBits::One};
    for (const uint8_t v : {0xC0, 0xD0}) {
        const auto got = Resample(v, k8N1(9600), sevenEven);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_TRUE(got[0].value != v || got[0].error);
    }
    // A slow sender seen by a fast receiver: a long start bit reads as a framing error.
    const auto split = Resample(0x00, k8N1(9600), k8N1(38400));
    ASSERT_FALSE(split.empty());
    EXPECT_TRUE(split[0].error);
}

TEST(BaseModel, WalksFromApplicationToBootLoaderAndTakesAnUpdate)
{
    Bench b;
    EXPECT_EQ(b.model.Baud(), 9600u);
    b.Send(kSpeed);
    b.Wait(30);
    EXPECT_EQ(b.model.Baud(), 19200u);
    b.port.Reconfigure(19200, 'N', '8');
    b.Send(kSpeed);
    b.Wait(30);
    EXPECT_EQ(b.model.Baud(), 38400u);
    b.port.Reconfigure(38400, 'N', '8');
    b.Send(kRestart);
    b.Wait(10);
    EXPECT_EQ(b.model.State(), BaseState::WaitingForReset);
    b.SendBytes({0xC0});
    EXPECT_EQ(b.Received(), "");  // deaf until the reset
    b.line.PressReset();
    EXPECT_EQ(b.model.State(), BaseState::BootLoader);
    b.SendBytes({0xC0});
    EXPECT_EQ(b.Received(), "\xD0");
    b.SendBytes({0xC0});
    EXPECT_EQ(b.Received(), "\xD0");  // every poll until the identification
    b.Send(kIdent);
    EXPECT_EQ(b.Received(), "TN-BA73-1.00\r!");

    std::vector<uint8_t> page0(256, 0x11), page1(256, 0x22);
    b.SendBytes(Frame(0, page0));
    EXPECT_EQ(b.Received(), "!");
    b.SendBytes(Frame(0x100, page1));
    EXPECT_EQ(b.Received(), "!");
    b.SendBytes({0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(b.Received(), "");
    EXPECT_EQ(b.model.CompletedUpdates(), 1);
    std::vector<uint8_t> image = page0;
    image.insert(image.end(), page1.begin(), page1.end());
    EXPECT_EQ(b.model.Image(), image);
    EXPECT_EQ(b.model.Summary(), "pages: 2, bytes: 512, resends: 0, result: complete");
    EXPECT_EQ(b.model.State(), BaseState::Application);  // restarts the new firmware
    EXPECT_EQ(b.model.Baud(), 9600u);
}

TEST(BaseModel, AsksAgainForWrongOffsetsAndChecksums)
{
    Bench b;
    b.WakeUp();
    b.Send(kIdent);
    b.Received();
    std::vector<uint8_t> page(256, 0x01);
    std::vector<uint8_t> badSum = Frame(0, page);
    badSum.back() ^= 1;
    b.SendBytes(badSum);
    EXPECT_EQ(b.Received(), "@");
    b.SendBytes(Frame(0x200, page));  // page 2 before page 0
    EXPECT_EQ(b.Received(), "@");
    b.SendBytes(Frame(0, page));
    EXPECT_EQ(b.Received(), "!");
    EXPECT_EQ(b.model.Stats().resendsRequested, 2);
    EXPECT_EQ(b.model.Stats().pagesAccepted, 1);
}

TEST(BaseModel, CommandsAtTheWrongSpeedNeverReachIt)
{
    Bench b;
    // The host jumps to 19200 first: the Base at 9600 hears only garbage.
    b.port.Reconfigure(19200, 'N', '8');
    b.Send(kSpeed);
    b.Wait(30);
    EXPECT_EQ(b.model.Baud(), 9600u);
    ASSERT_FALSE(b.model.HeardLog().empty());
    std::string heard;
    for (const auto& h : b.model.HeardLog())
        if (!h.error)
            heard.push_back(char(h.value));
    EXPECT_EQ(heard.find(kSpeed), std::string::npos);

    // An answer sent at 38400 to a host at 9600 is no 0xD0.
    b.port.Reconfigure(9600, 'N', '8');
    b.WakeUp();
    b.port.Reconfigure(9600, 'N', '8');
    b.line.BaseSend({0xD0});
    EXPECT_EQ(b.Received().find('\xD0'), std::string::npos);
}

TEST(BaseModel, WireTimeAndAnswerDelays)
{
    BaseConfig config;
    config.faults.answerDelayMs = 700;
    Bench b(config);
    b.WakeUp();
    b.line.SetWireTime(true);
    const uint32_t start = b.clock.Now();
    b.SendBytes({0xC0});
    b.Wait(2);
    EXPECT_EQ(b.Received(), "\xD0");  // polls are answered at once
    // 20 characters at 38400 baud take 5.2 ms on the wire; the answer follows 700 ms later.
    b.Send(kIdent);
    const auto sent = b.line.Link().Sent(BaseLink::Dir::HostToBase);
    EXPECT_EQ(sent.back().sentUs - sent[sent.size() - 20].sentUs, 19u * 261u);
    b.Wait(699);
    EXPECT_EQ(b.Received(), "");
    b.Wait(10);
    EXPECT_EQ(b.Received(), "TN-BA73-1.00\r!");
    EXPECT_GE(b.clock.Now() - start, 700u);
}

// kv73-base-sim's loop with line pacing, on link time: the host's transmit queue
// (the terminal's buffer) is looked at once a millisecond, and only the
// characters due are taken from it.
struct PacedLine {
    PacedLine() : link(model)
    {
        // Into the boot loader at 38400 baud, unpaced.
        const auto send = [this](const std::string& s) {
            link.HostSend(reinterpret_cast<const uint8_t*>(s.data()), s.size(), now);
        };
        for (const uint32_t baud : {9600u, 19200u}) {
            link.SetHostFraming(k8N1(baud), now);
            send(kSpeed);
            Pass(30);
        }
        link.SetHostFraming(k8N1(38400), now);
        send(kRestart);
        Pass(10);
        link.PressReset(now);
        link.SetLinePaced(true);
    }
    void Queue(const std::string& s) { queue.insert(queue.end(), s.begin(), s.end()); }
    // `ms` passes of the loop, one a millisecond.
    void Pass(uint32_t ms)
    {
        for (uint32_t i = 0; i < ms; ++i, ++now) {
            if (link.LinePaced() && link.MsUntilHostCharDue() == 0) {
                if (queue.empty()) {
                    link.HostQueueEmpty();
                } else {
                    const size_t due = link.HostCharsDue(now);
                    const size_t n = std::min(due, queue.size());
                    const std::vector<uint8_t> taken(queue.begin(), queue.begin() + long(n));
                    queue.erase(queue.begin(), queue.begin() + long(n));
                    link.HostSend(taken.data(), taken.size(), now);
                    if (n < due)
                        link.HostQueueEmpty();
                }
            }
            link.Advance(now);
            const std::vector<uint8_t> got = link.TakeHostBytes();
            answers.append(got.begin(), got.end());
        }
    }
    // Passes until the queue is empty; the milliseconds that took.
    uint32_t Drain(uint32_t limitMs)
    {
        const uint32_t start = now;
        while (!queue.empty() && now - start < limitMs)
            Pass(1);
        return now - start;
    }
    std::vector<BaseLink::WireByte> Sent() const
    {
        std::vector<BaseLink::WireByte> sent = link.Sent(BaseLink::Dir::HostToBase);
        return std::vector<BaseLink::WireByte>(sent.end() - long(std::min(sent.size(), sentOfInterest)), sent.end());
    }

    BaseModel model;
    BaseLink link;
    uint32_t now = 1000;
    std::deque<uint8_t> queue;
    std::string answers;
    size_t sentOfInterest = 0;
};

TEST(BaseLink, LinePacingTakesTheHostsBytesAtTheLinesPace)
{
    struct Case {
        uint32_t baud;
        size_t bytes;
        uint32_t drainMs;  // the last character starts after (bytes - 1) frames
    };
    for (const Case c : {Case{38400, 384, 100}, Case{19200, 96, 50}, Case{9600, 48, 50}}) {
        PacedLine line;
        line.link.SetHostFraming(k8N1(c.baud), line.now);
        line.Queue(std::string(c.bytes, 'x'));
        const uint32_t start = line.now;
        line.Pass(1);
        EXPECT_EQ(line.queue.size(), c.bytes - 1) << c.baud << ": one character starts at once, the rest wait";
        const uint32_t ms = 1 + line.Drain(1000);
        EXPECT_GE(ms, c.drainMs - 1) << c.baud;
        EXPECT_LE(ms, c.drainMs + 2) << c.baud;
        // Back to back from the moment they were found, without rounding up frame by frame.
        line.sentOfInterest = c.bytes;
        const auto sent = line.Sent();
        ASSERT_EQ(sent.size(), c.bytes);
        const double frameUs = 10e6 / c.baud;
        EXPECT_EQ(sent.front().sentUs, uint64_t(start - 1000) * 1000u) << c.baud << ": the first starts when found";
        EXPECT_NEAR(double(sent.back().sentUs - sent.front().sentUs), double(c.bytes - 1) * frameUs, 1.0) << c.baud;
    }
}

TEST(BaseLink, LinePacingLetsTheBaseHearEachCharacterOnceItsBitsHavePassed)
{
    PacedLine line;
    // 20 characters: 5.2 ms on the line at 38400 baud; the answer (3.6 ms on the
    // line itself) starts after the last.
    line.Queue(kIdent);
    line.Pass(4);
    EXPECT_EQ(line.answers, "");
    EXPECT_FALSE(line.queue.empty()) << "the host's queue still holds the last characters";
    line.Pass(8);
    EXPECT_EQ(line.answers, "TN-BA73-1.00\r!");

    // After the queue has run dry and the line rested, the next characters start when
    // they are found, not back-dated to when the line fell idle.
    line.Pass(50);
    const uint32_t found = line.now;
    line.Queue(std::string("\x00\x00\x00\x00", 4));
    line.Pass(1);
    line.sentOfInterest = 1;
    EXPECT_GE(line.Sent().back().sentUs, uint64_t(found - 1000) * 1000u);
    line.Drain(100);
    line.sentOfInterest = 4;
    const auto sent = line.Sent();
    EXPECT_NEAR(double(sent.back().sentUs - sent.front().sentUs), 3 * 10e6 / 38400, 1.0);
}

// Driven by a microsecond clock, a character reaches the other side at its own
// time, not at the next millisecond, and NextDueUs says when that is.
TEST(BaseLink, OnMicrosecondTimeCharactersArriveBetweenMilliseconds)
{
    BaseModel model;
    BaseLink link(model);
    link.SetWireTime(true);
    const uint64_t t0 = 5000000;
    link.SetHostFraming(k8N1(9600), BaseLink::Micros{t0});
    const std::string command = kSpeed;
    link.HostSend(reinterpret_cast<const uint8_t*>(command.data()), command.size(), BaseLink::Micros{t0});
    // 5 characters at 9600 baud: 1042 us each; the Base hears the last at 5 x 1042 us.
    EXPECT_EQ(link.NextDueUs(), 1042u);
    link.Advance(BaseLink::Micros{t0 + 5 * 1042 - 1});
    EXPECT_EQ(model.Baud(), 9600u);
    EXPECT_EQ(link.NextDueUs(), 5u * 1042u);
    link.Advance(BaseLink::Micros{t0 + 5 * 1042});
    EXPECT_EQ(model.Baud(), 19200u) << "heard at 5.21 ms, not at 6 ms";
    EXPECT_EQ(link.NextDueUs(), UINT64_MAX);
}

TEST(BaseModel, ResetAfterAConfiguredDelay)
{
    BaseConfig config;
    config.resetDelayMs = 2000;
    Bench b(config);
    b.Send(kSpeed);
    b.Wait(30);
    b.port.Reconfigure(19200, 'N', '8');
    b.Send(kSpeed);
    b.Wait(30);
    b.port.Reconfigure(38400, 'N', '8');
    b.Send(kRestart);
    b.Wait(1990);
    b.line.Run();
    EXPECT_EQ(b.model.State(), BaseState::WaitingForReset);
    b.Wait(20);
    b.line.Run();
    EXPECT_EQ(b.model.State(), BaseState::BootLoader);
}

TEST(BaseModel, InjectedFaultsChangeWhatItSays)
{
    struct Case {
        const char* name;
        void (*set)(BaseFaults&);
        std::string pollAnswer;
        std::string identAnswer;
    };
    const std::string ok = "TN-BA73-1.00\r!";
    const Case cases[] = {
        {"healthy", [](BaseFaults&) {}, "\xD0", ok},
        {"no poll answer", [](BaseFaults& f) { f.noPollAnswer = true; }, "", ok},
        {"noise", [](BaseFaults& f) { f.noiseBeforeAnswer = 2; }, "AB\xD0", ok},
        {"second answer", [](BaseFaults& f) { f.secondAnswer = true; }, "\xD0\xD0", ok},
        {"late poll answer", [](BaseFaults& f) { f.latePollAnswer = true; }, "\xD0", "\xD0" + ok},
        {"no version", [](BaseFaults& f) { f.version = VersionFault::NoAnswer; }, "\xD0", ""},
        {"wrong", [](BaseFaults& f) { f.version = VersionFault::Wrong; }, "\xD0", "TN-BA73-0.97\r!"},
        {"lower", [](BaseFaults& f) { f.version = VersionFault::LowerCase; }, "\xD0", "tn-ba73-1.00\r!"},
        {"short", [](BaseFaults& f) { f.version = VersionFault::Short; }, "\xD0", "TN-BA73-1.0\r!"},
        {"long", [](BaseFaults& f) { f.version = VersionFault::Long; }, "\xD0", "TN-BA73-1.00\n\r!"},
        {"nul", [](BaseFaults& f) { f.version = VersionFault::NulFirst; }, "\xD0", std::string("\0N-BA73-1.00\r!", 14)},
        {"no ready", [](BaseFaults& f) { f.noReady = true; }, "\xD0", "TN-BA73-1.00\r"},
        {"line feed", [](BaseFaults& f) { f.lineFeedBeforeReady = true; }, "\xD0", "TN-BA73-1.00\r\n!"},
    };
    for (const Case& c : cases) {
        BaseConfig config;
        c.set(config.faults);
        Bench b(config);
        b.WakeUp();
        b.SendBytes({0xC0});
        EXPECT_EQ(b.Received(), c.pollAnswer) << c.name;
        b.Send(kIdent);
        EXPECT_EQ(b.Received(), c.identAnswer) << c.name;
    }
}

TEST(BaseModel, PageFaults)
{
    const std::vector<uint8_t> page(256, 0xA5);
    auto run = [&](void (*set)(BaseFaults&), int frames) {
        BaseConfig config;
        set(config.faults);
        auto b = std::make_unique<Bench>(config);
        b->WakeUp();
        b->Send(kIdent);
        b->Received();
        std::string answers;
        for (int i = 0; i < frames; ++i) {
            const uint32_t next = uint32_t(b->model.Stats().pagesAccepted) * 256u;
            b->SendBytes(Frame(next, page));
            b->Wait(5);
            answers += b->Received();
        }
        return std::make_pair(std::move(b), answers);
    };
    // Page 1 (the second) refused three times.
    auto refused = run([](BaseFaults& f) { f.refusePage = 1; f.refuseCount = 3; }, 6);
    EXPECT_EQ(refused.second, "!@@@!!");
    EXPECT_EQ(refused.first->model.Stats().resendsRequested, 3);

    auto garbage = run([](BaseFaults& f) { f.garbagePage = 0; }, 1);
    EXPECT_EQ(garbage.second, "?");

    auto silent = run([](BaseFaults& f) { f.silentAfterPage = 1; }, 4);
    EXPECT_EQ(silent.second, "!!");
    EXPECT_EQ(silent.first->model.Summary(), "pages: 2, bytes: 512, resends: 0, result: unplugged after page 2");

    auto closed = run([](BaseFaults& f) { f.closeAtPage = 1; }, 3);
    EXPECT_EQ(closed.second, "!");
    EXPECT_TRUE(closed.first->line.Link().Closed());
    EXPECT_EQ(closed.first->port.BytesWaiting(), 0u);

    // Page 2 pulls the cable as it arrives: no answer to it, deaf from then on.
    auto pulled = run([](BaseFaults& f) { f.unplugAtPage = 1; }, 3);
    EXPECT_EQ(pulled.second, "!");
    EXPECT_TRUE(pulled.first->model.CablePulled());
    EXPECT_EQ(pulled.first->model.Summary(), "pages: 1, bytes: 256, resends: 0, result: incomplete");
}

// The reset wait ends in a pulled cable before any reset: the configured delay
// and the button both come too late.
TEST(BaseModel, UnplugInTheResetWaitComesBeforeAnyReset)
{
    for (const int32_t delay : {0, 1000}) {
        BaseConfig config;
        config.faults.unplugInResetWait = true;
        config.resetDelayMs = delay;
        Bench b(config);
        b.Send(kSpeed);
        b.Wait(30);
        b.port.Reconfigure(19200, 'N', '8');
        b.Send(kSpeed);
        b.Wait(30);
        b.port.Reconfigure(38400, 'N', '8');
        b.Wait(30);
        EXPECT_FALSE(b.model.CablePulled()) << delay;
        b.Send(kRestart);
        b.Wait(2000);
        b.line.PressReset();
        EXPECT_TRUE(b.model.CablePulled()) << delay;
        EXPECT_EQ(b.model.State(), BaseState::WaitingForReset) << delay;
        b.SendBytes({0xC0});
        b.Wait(10);
        EXPECT_EQ(b.Received(), "") << delay;
    }
}

// The draws: the same seed gives each Base the same fault again, whatever was
// drawn before; about half get none; over enough Bases every kind comes, with
// every page and refusal count; and what each kind sets matches its name.
TEST(RandomFaults, DrawsAreReproducibleAndCoverTheTable)
{
    const std::vector<FaultKind>& kinds = RandomFaultKinds();
    std::vector<int> seen(kinds.size(), 0);
    std::set<std::string> names;
    int none = 0;
    constexpr int kBases = 4000;
    for (uint64_t base = 1; base <= kBases; ++base) {
        const DrawnFault d = DrawFault(20261218, base);
        const DrawnFault again = DrawFault(20261218, base);
        ASSERT_EQ(d.kind, again.kind);
        ASSERT_EQ(d.name, again.name);
        if (d.kind < 0) {
            EXPECT_EQ(d.name, "none");
            ++none;
            continue;
        }
        ++seen[size_t(d.kind)];
        names.insert(d.name);
        // The option is the kind's; a kind without values (no capitals) is its name.
        const std::string kind = kinds[size_t(d.kind)].name;
        EXPECT_EQ(d.name.substr(0, d.name.find(' ')), kind.substr(0, kind.find(' ')));
        if (std::none_of(kind.begin(), kind.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
            EXPECT_EQ(d.name, kind);
        }
    }
    EXPECT_GT(none, kBases * 45 / 100);
    EXPECT_LT(none, kBases * 55 / 100);
    for (size_t k = 0; k < kinds.size(); ++k)
        EXPECT_GT(seen[k], 0) << kinds[k].name;
    for (const char* name : {"refuse-page 1:1", "refuse-page 4:5", "garbage-page 4", "unplug-at-page 1",
                             "silent-after-page 3", "answer-delay 1500", "noise-before-answer 8"})
        EXPECT_EQ(names.count(name), 1u) << name;
    EXPECT_NE(DrawFault(1, 7).name + DrawFault(1, 8).name + DrawFault(1, 9).name,
              DrawFault(2, 7).name + DrawFault(2, 8).name + DrawFault(2, 9).name)
        << "another seed, other draws";

    // What the drawn values set, for the kinds with values.
    const DrawnFault refuse = [] {
        for (uint64_t base = 1;; ++base)
            if (DrawFault(5, base).name == "refuse-page 3:5")
                return DrawFault(5, base);
    }();
    EXPECT_EQ(refuse.faults.refusePage, 2);
    EXPECT_EQ(refuse.faults.refuseCount, 5);
    const DrawnFault unplug = [] {
        for (uint64_t base = 1;; ++base)
            if (DrawFault(5, base).name == "unplug-at-page 2")
                return DrawFault(5, base);
    }();
    EXPECT_EQ(unplug.faults.unplugAtPage, 1);
}

}  // namespace

#include <gtest/gtest.h>

#include "tests/bootloader/BootFixture.h"

using basesim::BaseState;

namespace {

struct Sent {
    std::vector<uint8_t> bytes;
    uint32_t baud;
};

// The host's bytes grouped by the speed they went out at.
std::vector<Sent> BySpeed(BootFixture& f)
{
    std::vector<Sent> runs;
    for (const auto& w : f.HostBytes()) {
        if (runs.empty() || runs.back().baud != w.baud)
            runs.push_back(Sent{{}, w.baud});
        runs.back().bytes.push_back(w.value);
    }
    return runs;
}

TEST(WakeUp, PutsTheCommandsOnTheLineAtTheirSpeedsAndPollsEachTick)
{
    BootFixture f;
    const uint32_t start = f.clock.Now();
    f.dlg.SwitchLinkSpeed();
    EXPECT_GE(f.clock.Now() - start, 90u);
    EXPECT_EQ(f.dlg.m_Serial.Settings().BaudRate, 38400u);
    EXPECT_EQ(f.model.Baud(), 38400u);  // the Base followed both commands
    const uint32_t restart = f.clock.Now();
    f.dlg.SendRestartCommand();
    EXPECT_GE(f.clock.Now() - restart, 250u);
    EXPECT_EQ(f.model.State(), BaseState::WaitingForReset);

    // Nothing answers while the Base waits for its reset button: a poll per tick, without end.
    for (int tick = 0; tick < 5; ++tick) {
        EXPECT_FALSE(f.dlg.PollBootLoader());
        f.clock.Advance(500);
    }
    f.line.PressReset();
    EXPECT_FALSE(f.dlg.PollBootLoader());  // this tick's poll wakes the answer
    f.clock.Advance(500);
    EXPECT_TRUE(f.dlg.PollBootLoader());

    const std::vector<Sent> runs = BySpeed(f);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].baud, 9600u);
    EXPECT_EQ(runs[0].bytes, (std::vector<uint8_t>{0x1B, 0x24, 0x3A, 0x55, 0x39}));
    EXPECT_EQ(runs[1].baud, 19200u);
    EXPECT_EQ(runs[1].bytes, (std::vector<uint8_t>{0x1B, 0x24, 0x3A, 0x55, 0x39}));
    EXPECT_EQ(runs[2].baud, 38400u);
    std::vector<uint8_t> tail = {0x1B, 0x23, 0x3A, 0x5A};
    tail.insert(tail.end(), 7, 0xC0);  // five unanswered ticks, the waking one, the answered one
    EXPECT_EQ(runs[2].bytes, tail);
    // The pacing: 30 ms between the two speed commands.
    const auto bytes = f.HostBytes();
    EXPECT_GE(bytes[5].sentUs - bytes[4].sentUs, 30000u);
    EXPECT_TRUE(f.clock.pauses.empty()) << "the waits spin, they do not sleep";
}

TEST(WakeUp, AnswersBeforeTheLastSpeedChangeAreNoAnswers)
{
    BootFixture f;
    f.line.BaseSend({0xD0});  // at 9600, before anything was sent
    ASSERT_EQ(f.dlg.m_Serial.BytesWaiting(), 1u);
    f.dlg.SwitchLinkSpeed();
    EXPECT_FALSE(f.dlg.PollBootLoader());
    EXPECT_EQ(f.dlg.m_Serial.BytesWaiting(), 0u);
}

TEST(WakeUp, OneTickTakesBytesUpToTheFirstAnswerOnly)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> waiting;
        bool answered;
        std::vector<uint8_t> left;
    };
    const Case cases[] = {
        {"noise, answer, ready byte", {0x41, 0x42, 0xD0, 0x21}, true, {0x21}},
        {"two answers", {0xD0, 0xD0}, true, {0xD0}},
        {"noise only", {0x41, 0x00, 0xFF}, false, {}},
        {"nothing", {}, false, {}},
    };
    for (const Case& c : cases) {
        basesim::BaseConfig quiet;
        quiet.faults.noPollAnswer = true;  // only the scripted bytes come back
        BootFixture f(quiet);
        f.dlg.SwitchLinkSpeed();
        f.dlg.SendRestartCommand();
        f.line.PressReset();  // the boot loader at 38400, so scripted bytes arrive intact
        const size_t before = f.HostBytes().size();
        f.line.BaseSend(c.waiting);
        EXPECT_EQ(f.dlg.PollBootLoader(), c.answered) << c.name;
        std::vector<uint8_t> left(f.dlg.m_Serial.BytesWaiting());
        f.dlg.m_Serial.Read(left.data(), uint32_t(left.size()));
        EXPECT_EQ(left, c.left) << c.name;
        const auto sent = f.HostBytes();
        ASSERT_EQ(sent.size(), before + 1) << c.name;
        EXPECT_EQ(sent.back().value, 0xC0) << c.name;  // the poll goes out on the answering tick too
    }
}

TEST(WakeUp, FindsTheAnswerBehindTheBasesNoiseAndLeavesASecondAnswerQueued)
{
    basesim::BaseConfig config;
    config.faults.noiseBeforeAnswer = 3;
    config.faults.secondAnswer = true;
    config.resetDelayMs = 1200;
    BootFixture f(config);
    f.line.SetWireTime(true);
    f.dlg.SwitchLinkSpeed();
    f.dlg.SendRestartCommand();
    int ticks = 0;
    while (!f.dlg.PollBootLoader() && ticks < 20) {
        f.clock.Advance(500);
        ++ticks;
    }
    EXPECT_LT(ticks, 20);
    EXPECT_GE(f.dlg.m_Serial.BytesWaiting(), 1u);  // the second 0xD0 waits for the transfer's purge
}

}  // namespace

/*
 * Plays a Base through a firmware update. In the application, speed commands and then a restart
 * command lead to the wait for a reset; the boot loader answers polls until it hears the
 * identification, then takes page frames until an end marker turns them into the image. Receive
 * hands each character to the handler of the current state, and handlers queue answers in m_Out
 * with a due time. The owner asks NextEventMs when to come back, then calls Advance and TakeDue.
 * Configured faults bend single steps of this path.
 */
#include "tools/basesim/BaseModel.h"

#include <cstdio>

namespace basesim {

namespace {
const std::string kSpeedCommand = "\x1B$:U9";
const std::string kRestartCommand = "\x1B#:Z";
const std::string kIdentification = "&%*-TN-USB-KV73-1.00";
constexpr uint8_t kPoll = 0xC0;
constexpr uint8_t kPollAnswer = 0xD0;
constexpr uint8_t kAccepted = '!';
constexpr uint8_t kResend = '@';
constexpr uint8_t kGarbage = '?';
constexpr size_t kOffsetBytes = 4;
// Offset, page and one checksum byte; nothing else marks where a frame ends.
constexpr size_t kFrameBytes = kOffsetBytes + BaseModel::kPageBytes + 1;

std::string VersionAnswer(VersionFault fault)
{
    switch (fault) {
    case VersionFault::None: return "TN-BA73-1.00\r";
    case VersionFault::NoAnswer: return "";
    case VersionFault::Wrong: return "TN-BA73-0.97\r";
    case VersionFault::LowerCase: return "tn-ba73-1.00\r";
    case VersionFault::Short: return "TN-BA73-1.0\r";
    case VersionFault::Long: return "TN-BA73-1.00\n\r";
    // The length is given because a plain C string would end at the leading NUL. All 13 characters
    // count, as many as in the correct answer.
    case VersionFault::NulFirst: return std::string("\0N-BA73-1.00\r", 13);
    }
    return "";
}

bool Due(uint64_t atMs, uint64_t nowMs)
{
    return atMs <= nowMs;
}
}  // namespace

const char* StateName(BaseState state)
{
    switch (state) {
    case BaseState::Application: return "application";
    case BaseState::WaitingForReset: return "waiting for the reset button";
    case BaseState::BootLoader: return "boot loader";
    case BaseState::Transfer: return "transfer";
    case BaseState::Unplugged: return "unplugged";
    case BaseState::LineClosed: return "line closed";
    }
    return "?";
}

BaseModel::BaseModel(BaseConfig config) : m_Config(config)
{
    StartApplication();
}

// m_Out, m_Pages and m_Stats are left alone, so answers already queued still go out and Summary
// can report the finished run.
void BaseModel::StartApplication()
{
    m_State = BaseState::Application;
    m_Baud = 9600;
    m_CommandMatch.clear();
    m_ResetAtMs = UINT64_MAX;
}

// Begins a fresh run. m_Image is kept: an update broken off before its end marker leaves the
// previous firmware in place.
void BaseModel::StartBootLoader()
{
    m_State = BaseState::BootLoader;
    m_Baud = 38400;
    m_IdentMatched = 0;
    m_ResetAtMs = UINT64_MAX;
    m_Frame.clear();
    m_ExpectedPage = 0;
    m_SendsOfPage = 0;
    m_Pages.clear();
    m_Stats = RunStats{};
    m_Out.clear();
}

// All bytes get the same due time; spacing them on the wire is the link's work. The queue is first
// in, first out, so an undelayed answer waits behind a delayed one.
void BaseModel::Say(const std::string& bytes, uint64_t nowMs, uint32_t delayMs)
{
    for (const char c : bytes)
        m_Out.push_back(Pending{nowMs + delayMs, uint8_t(c)});
}

void BaseModel::Receive(UartChar c, uint64_t nowMs)
{
    // A reset due by now must happen first, or the character would be judged in the old state.
    Advance(nowMs);
    m_Heard.push_back(Heard{c.value, c.error, m_Baud, m_State});
    if (m_State == BaseState::Unplugged || m_State == BaseState::LineClosed || m_CablePulled)
        return;
    if (c.error) {
        // The damaged character is dropped, so in a transfer the frame does not grow by it.
        ++m_Stats.lineErrors;
        return;
    }
    switch (m_State) {
    case BaseState::Application: OnApplicationChar(c.value, nowMs); break;
    case BaseState::BootLoader: OnBootLoaderChar(c.value, nowMs); break;
    case BaseState::Transfer: OnFrameChar(c.value, nowMs); break;
    default: break;  // waiting for the reset button: deaf
    }
}

// Collects characters for as long as they form the start of either command. Both commands need the
// right speed to work: two speed commands step 9600 to 19200 to 38400, and only there does the
// restart command count.
void BaseModel::OnApplicationChar(uint8_t c, uint64_t nowMs)
{
    m_CommandMatch.push_back(char(c));
    const bool speed = kSpeedCommand.compare(0, m_CommandMatch.size(), m_CommandMatch) == 0;
    const bool restart = kRestartCommand.compare(0, m_CommandMatch.size(), m_CommandMatch) == 0;
    if (m_CommandMatch == kSpeedCommand) {
        m_CommandMatch.clear();
        if (m_Baud == 9600)
            m_Baud = 19200;
        else if (m_Baud == 19200)
            m_Baud = 38400;
        return;
    }
    if (m_CommandMatch == kRestartCommand) {
        m_CommandMatch.clear();
        if (m_Baud == 38400) {
            m_State = BaseState::WaitingForReset;
            if (m_Config.faults.unplugInResetWait) {
                // m_ResetAtMs is still UINT64_MAX here, so no reset is ever reported as due.
                m_CablePulled = true;  // before its reset delay can run out
                return;
            }
            // A negative delay sets no time: only PressReset then starts the boot loader.
            if (m_Config.resetDelayMs >= 0)
                m_ResetAtMs = nowMs + uint64_t(m_Config.resetDelayMs);
        }
        return;
    }
    // The escape character stands only at the head of both commands, so after a mismatch it alone
    // can begin a new one. A command cut short by a complete one is thus no obstacle.
    if (!speed && !restart)
        m_CommandMatch = c == 0x1B ? std::string(1, char(c)) : std::string();
}

void BaseModel::OnBootLoaderChar(uint8_t c, uint64_t nowMs)
{
    const BaseFaults& f = m_Config.faults;
    // A poll is answered only outside the identification. In the middle of one it counts as a
    // mismatch and goes unanswered, but clears the match, so the next poll is answered.
    if (c == kPoll && m_IdentMatched == 0) {
        if (f.noPollAnswer)
            return;
        std::string answer;
        for (int i = 0; i < f.noiseBeforeAnswer; ++i)
            answer.push_back(char('A' + i % 26));
        answer.push_back(char(kPollAnswer));
        if (f.secondAnswer)
            answer.push_back(char(kPollAnswer));
        Say(answer, nowMs, 0);  // polls come every tick: their answer is never late
        return;
    }
    // The index stays in range because a full match leaves this state, and StartBootLoader resets
    // the count before it is entered again. The first character occurs nowhere else in the text,
    // so restarting at 1 or 0 misses no match.
    if (uint8_t(kIdentification[m_IdentMatched]) == c)
        ++m_IdentMatched;
    else
        m_IdentMatched = uint8_t(kIdentification[0]) == c ? 1 : 0;
    if (m_IdentMatched < kIdentification.size())
        return;

    // Set even when no answer follows: whatever arrives next is taken as frame bytes.
    m_State = BaseState::Transfer;
    // This fault also withholds the ready character.
    if (f.version == VersionFault::NoAnswer)
        return;
    // A poll answer held back in the Base (or on the line) until after the
    // updater has flushed its input: it reaches the updater as the version answer's first byte.
    std::string answer = f.latePollAnswer ? std::string(1, char(kPollAnswer)) : std::string();
    answer += VersionAnswer(f.version);
    if (f.lineFeedBeforeReady)
        answer.push_back('\n');
    if (!f.noReady)
        answer.push_back(char(kAccepted));
    Say(answer, nowMs, f.answerDelayMs);
}

void BaseModel::OnFrameChar(uint8_t c, uint64_t nowMs)
{
    m_Frame.push_back(c);
    // Looked at only when exactly four bytes are in, so 0xFF bytes inside a page are never taken
    // for the end. The marker gets no answer.
    if (m_Frame.size() == kOffsetBytes && m_Frame == std::vector<uint8_t>(kOffsetBytes, 0xFF)) {
        // End marker: the accepted pages become the firmware.
        m_Frame.clear();
        m_Image = m_Pages;
        m_Stats.complete = true;
        ++m_CompletedUpdates;
        StartApplication();
        return;
    }
    if (m_Frame.size() == kFrameBytes) {
        OnFrame(nowMs);
        m_Frame.clear();
    }
}

void BaseModel::OnFrame(uint64_t nowMs)
{
    const BaseFaults& f = m_Config.faults;
    // High byte first: 00 00 01 00 is offset 256.
    const uint32_t offset = uint32_t(m_Frame[0]) << 24 | uint32_t(m_Frame[1]) << 16 | uint32_t(m_Frame[2]) << 8 | m_Frame[3];
    // Sum of the page bytes modulo 256, without the offset: 0xFF and 0x02 give 0x01.
    uint8_t sum = 0;
    for (size_t i = 0; i < size_t(kPageBytes); ++i)
        sum = uint8_t(sum + m_Frame[kOffsetBytes + i]);
    // Pages must come in order. A repeat of an accepted page no longer matches, so it gets a
    // resend request and is not stored twice.
    const bool expected = offset == uint32_t(m_ExpectedPage) * kPageBytes;
    const int page = m_ExpectedPage;
    ++m_Stats.framesReceived;
    if (expected)
        ++m_SendsOfPage;

    // The faults up to the garbage answer come before the checksum test, so they strike even when
    // the frame is damaged.
    if (expected && page == f.unplugAtPage) {
        m_CablePulled = true;  // gone before it answers
        // TakeDue gives nothing once the cable is pulled, while NextEventMs would go on reporting
        // a queued answer; the link's RunUntil would then never finish.
        m_Out.clear();
        return;
    }
    if (expected && page == f.closeAtPage) {
        m_State = BaseState::LineClosed;
        m_Stats.failedAtPage = page;
        m_Out.clear();
        return;
    }
    // The page is neither stored nor counted as a resend, and it stays the expected one, so each
    // further send of it gets the same answer.
    if (expected && page == f.garbagePage) {
        Say(kGarbage, nowMs);
        return;
    }
    // With refuseCount 2, sends 1 and 2 of the page are refused and send 3 can pass. Sends with a
    // bad checksum count too.
    const bool refused = expected && (page == f.refusePage || f.refuseEveryPage) && m_SendsOfPage <= f.refuseCount;
    if (!expected || refused || sum != m_Frame.back()) {
        ++m_Stats.resendsRequested;
        Say(kResend, nowMs);
        return;
    }
    // Leaves out the four offset bytes and the checksum.
    m_Pages.insert(m_Pages.end(), m_Frame.begin() + kOffsetBytes, m_Frame.end() - 1);
    ++m_Stats.pagesAccepted;
    ++m_ExpectedPage;
    m_SendsOfPage = 0;
    Say(kAccepted, nowMs);
    // Compares the page just accepted, as m_ExpectedPage has already moved on.
    if (page == f.silentAfterPage) {
        m_State = BaseState::Unplugged;  // the answer already said still goes out
        m_Stats.failedAtPage = page;
    }
}

void BaseModel::Advance(uint64_t nowMs)
{
    if (m_State == BaseState::WaitingForReset && !m_CablePulled && Due(m_ResetAtMs, nowMs))
        StartBootLoader();
}

// Only during the wait for a reset does a press lead to the boot loader; from the boot loader or a
// transfer it goes back to the application.
void BaseModel::PressReset(uint64_t nowMs)
{
    Advance(nowMs);
    if (m_State == BaseState::LineClosed || m_CablePulled)
        return;
    if (m_State == BaseState::WaitingForReset)
        StartBootLoader();
    else
        StartApplication();
}

bool BaseModel::TakeDue(uint64_t nowMs, uint8_t& byte)
{
    // Unplugged is not in this test on purpose of the last answer: it was queued before the state
    // changed and must still get out.
    if (m_State == BaseState::LineClosed || m_CablePulled || m_Out.empty() || !Due(m_Out.front().dueMs, nowMs))
        return false;
    byte = m_Out.front().byte;
    m_Out.pop_front();
    return true;
}

uint64_t BaseModel::NextEventMs() const
{
    // The reset time counts only during the wait for it. Looking at the front of m_Out is enough,
    // since TakeDue cannot pass it either.
    uint64_t next = m_State == BaseState::WaitingForReset ? m_ResetAtMs : UINT64_MAX;
    if (!m_Out.empty() && m_State != BaseState::LineClosed && m_Out.front().dueMs < next)
        next = m_Out.front().dueMs;
    return next;
}

std::string BaseModel::Summary() const
{
    std::string result;
    // Asked first, because a completed run is back in the application state and would otherwise
    // read as no update.
    if (m_Stats.complete)
        result = "complete";
    else if (m_State == BaseState::LineClosed)
        result = "line closed at page " + std::to_string(m_Stats.failedAtPage + 1);
    else if (m_State == BaseState::Unplugged)
        result = "unplugged after page " + std::to_string(m_Stats.failedAtPage + 1);
    else if (m_State == BaseState::Transfer)
        result = "incomplete";
    else
        result = std::string("no update (") + StateName(m_State) + ")";
    char line[200];
    std::snprintf(line, sizeof line, "pages: %d, bytes: %d, resends: %d, result: %s", m_Stats.pagesAccepted,
                  m_Stats.pagesAccepted * kPageBytes, m_Stats.resendsRequested, result.c_str());
    return line;
}

}  // namespace basesim

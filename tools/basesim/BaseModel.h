#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "tools/basesim/Uart.h"

namespace basesim {

// What the simulated Base says instead of "TN-BA73-1.00\r".
enum class VersionFault {
    None,       // "TN-BA73-1.00\r"
    NoAnswer,   // nothing at all (neither version nor ready byte)
    Wrong,      // "TN-BA73-0.97\r"
    LowerCase,  // "tn-ba73-1.00\r"
    Short,      // 11 characters: "TN-BA73-1.0\r"
    Long,       // 13 characters: "TN-BA73-1.00\n\r"
    NulFirst,   // a NUL byte and "N-BA73-1.00\r"
};

// Faults to inject; the defaults are a healthy Base.
// Page numbers count from 0 (page 0 has the offset 00 00 00 00).
struct BaseFaults {
    bool noPollAnswer = false;          // the boot loader never answers 0xC0
    int noiseBeforeAnswer = 0;          // this many noise bytes ('A', 'B', ...) before each 0xD0
    bool secondAnswer = false;          // 0xD0 twice for each poll
    bool latePollAnswer = false;        // a 0xD0 that comes late, just before the version answer
    VersionFault version = VersionFault::None;
    bool noReady = false;               // no '!' after the version answer
    bool lineFeedBeforeReady = false;   // "\n" between the version answer and '!'
    int refusePage = -1;                // answer '@' to the first `refuseCount` sends of this page
    int refuseCount = 0;                // 1 to 5
    bool refuseEveryPage = false;       // ... of every page, not only `refusePage`
    int garbagePage = -1;               // answer '?' to this page
    int silentAfterPage = -1;           // unplugged once this page has been answered
    int closeAtPage = -1;               // closes the line when this page's frame has arrived
    uint32_t answerDelayMs = 0;         // the version answer, ready byte and page answers come this much later
    int unplugAtPage = -1;              // the Base pulls its cable as this page's frame arrives (no answer)
    bool unplugInResetWait = false;     // ... after the restart command, before any reset
};

struct BaseConfig {
    BaseFaults faults;
    // Delay from the restart command to the reset, in ms; negative: only PressReset resets.
    int32_t resetDelayMs = -1;
};

enum class BaseState {
    Application,      // the running firmware, at 9600, 19200 or 38400 baud
    WaitingForReset,  // told to restart; the user has to press the reset button
    BootLoader,       // answers polls, waits for the identification
    Transfer,         // takes page frames
    Unplugged,        // silent: hears and says nothing any more
    LineClosed,       // has closed its end of the line
};

const char* StateName(BaseState state);

// The Base as the updater meets it: the application that takes the speed and
// restart commands, and the boot loader that takes the firmware. A pure model:
// characters in, answers out, time given by the caller (monotonic milliseconds).
//
// Application: starts at 9600 baud; the speed command "\x1B$:U9", heard at its
// own speed, moves it one step up (9600, 19200, 38400; it stays at 38400); the
// restart command "\x1B#:Z" at 38400 makes it wait for the reset button; other
// characters are ignored. A reset while waiting starts the boot loader at 38400
// baud; a reset at any other time restarts the application at 9600.
// Boot loader: answers every poll 0xC0 with 0xD0 until the identification
// "&%*-TN-USB-KV73-1.00" is complete, then answers "TN-BA73-1.00\r" and '!'.
// Each frame is a 4-byte offset (big-endian), 256 bytes and their 8-bit sum;
// it is accepted ('!') when the offset is the next page's (page x 256) and the
// sum matches, and otherwise asked for again ('@'). FF FF FF FF in place of an
// offset ends the transfer: the accepted pages are the new image, and the Base
// restarts its application at 9600 baud. Characters with a framing or parity
// error are dropped by its UART.
class BaseModel {
public:
    static constexpr int kPageBytes = 256;

    explicit BaseModel(BaseConfig config = {});

    BaseFaults& Faults() { return m_Config.faults; }
    void SetResetDelay(int32_t ms) { m_Config.resetDelayMs = ms; }

    // The Base's side of the line: 8N1 at its current speed.
    Framing LineFraming() const { return k8N1(m_Baud); }

    // One character from the Base's UART at `nowMs`.
    void Receive(UartChar c, uint64_t nowMs);
    // Runs timers due by `nowMs` (the reset delay).
    void Advance(uint64_t nowMs);
    void PressReset(uint64_t nowMs);
    // Next answer byte due by `nowMs`; false when none is due.
    bool TakeDue(uint64_t nowMs, uint8_t& byte);
    // Time of the next answer or timer, UINT64_MAX when nothing is pending.
    uint64_t NextEventMs() const;

    BaseState State() const { return m_State; }
    // The Base has pulled its own cable (unplugAtPage, unplugInResetWait): it hears
    // and says nothing more, and whoever runs it unplugs it now.
    bool CablePulled() const { return m_CablePulled; }
    uint32_t Baud() const { return m_Baud; }

    struct Heard {
        uint8_t value;
        bool error;
        uint32_t baud;
        BaseState state;
    };
    const std::vector<Heard>& HeardLog() const { return m_Heard; }

    // Statistics of the current (or last) boot loader run.
    struct RunStats {
        int pagesAccepted = 0;
        int framesReceived = 0;
        int resendsRequested = 0;  // '@' answers
        int lineErrors = 0;        // characters dropped for framing or parity errors
        bool complete = false;     // end marker received
        int failedAtPage = -1;     // silent or closed at this page
    };
    const RunStats& Stats() const { return m_Stats; }
    // The image written on the end marker (the accepted pages, in order).
    const std::vector<uint8_t>& Image() const { return m_Image; }
    int CompletedUpdates() const { return m_CompletedUpdates; }
    // One line: pages, bytes, resends and the result.
    std::string Summary() const;

private:
    void Say(const std::string& bytes, uint64_t nowMs, uint32_t delayMs);
    void Say(uint8_t byte, uint64_t nowMs) { Say(std::string(1, char(byte)), nowMs, m_Config.faults.answerDelayMs); }
    void StartApplication();
    void StartBootLoader();
    void OnApplicationChar(uint8_t c, uint64_t nowMs);
    void OnBootLoaderChar(uint8_t c, uint64_t nowMs);
    void OnFrameChar(uint8_t c, uint64_t nowMs);
    void OnFrame(uint64_t nowMs);

    struct Pending {
        uint64_t dueMs;
        uint8_t byte;
    };

    BaseConfig m_Config;
    BaseState m_State = BaseState::Application;
    uint32_t m_Baud = 9600;
    std::string m_CommandMatch;     // application: characters of a command so far
    size_t m_IdentMatched = 0;      // boot loader: characters of the identification so far
    uint64_t m_ResetAtMs = UINT64_MAX;
    std::vector<uint8_t> m_Frame;   // the frame being received
    int m_ExpectedPage = 0;
    int m_SendsOfPage = 0;          // frames received for the expected page
    std::vector<uint8_t> m_Pages;   // accepted pages of this run
    std::vector<uint8_t> m_Image;
    int m_CompletedUpdates = 0;
    bool m_CablePulled = false;
    RunStats m_Stats;
    std::deque<Pending> m_Out;
    std::vector<Heard> m_Heard;
};

}  // namespace basesim

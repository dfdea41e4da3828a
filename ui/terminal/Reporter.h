#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "serial/Clock.h"
#include "ui/terminal/FlashEvents.h"
#include "ui/terminal/TerminalSystem.h"

// One port's line of the summary table.
struct SummaryRow {
    std::string port;
    std::string result;   // the last run's result
    int pagesSent = 0;
    int pages = 0;
    uint32_t elapsedMs = 0;  // of the last run
    int updated = 0;      // with --repeat: the tally
    int failed = 0;
};

// Puts the runs' events on the console in one of three forms: live lines on a
// terminal (one per port, redrawn in place), plain lines for logs and pipes, or
// one JSON object per event. Report may be called from every port's thread.
class Reporter final : public IFlashEvents {
public:
    enum class Mode { Live, Plain, Json };

    Reporter(IConsole& console, Mode mode, IClock& clock);

    // Gives a port its line before anything happens on it, in the order given.
    void AddPort(const std::string& port);
    void Report(const FlashEvent& event) override;
    // Redraws the live lines (time waited, rate, time left move on by themselves).
    void Refresh();
    // Prints the summary: a table, or one "summary" object per port.
    void Summary(const std::vector<SummaryRow>& rows, bool tally);

    // "1:05" for 65000 ms.
    static std::string Duration(uint32_t ms);
    static std::string JsonLine(const FlashEvent& event);

private:
    struct PortState {
        std::string stage;
        std::string result;
        std::string note;     // the prompt or the boot loader's version line
        int page = 0;
        int pages = 0;
        int decile = -1;      // plain output: the last tenth of the pages reported
        uint32_t stageSince = 0;
        uint32_t transferSince = 0;
        uint32_t elapsedMs = 0;
        int updated = 0;
        int failed = 0;
    };

    PortState& StateOf(const std::string& port);
    void Plain(const FlashEvent& event, PortState& state);
    std::string LiveLine(const std::string& port, const PortState& state, uint32_t now) const;
    void EraseLive();
    void DrawLive();
    void Print(const std::string& text, bool toErr);

    IConsole& m_Console;
    const Mode m_Mode;
    IClock& m_Clock;
    std::mutex m_Mutex;
    std::vector<std::string> m_Order;
    std::map<std::string, PortState> m_States;
    size_t m_LiveLines = 0;  // lines of the live block now on the screen
};

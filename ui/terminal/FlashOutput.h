#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ui/terminal/FlashEvents.h"

// One port's line of the summary table; a session that updated no port closes
// with one row of no port (empty), holding why.
struct SummaryRow {
    std::string port;
    std::optional<RunOutcome> result;  // the last run's end; none: no run ended
    int pagesSent = 0;
    int pages = 0;
    uint32_t elapsedMs = 0;  // of the last run
    int updated = 0;      // with --repeat: the tally
    int failed = 0;
    int64_t timeMs = 0;   // when the summary was given, in ms since 1970 UTC (stamped by the reporter)
};

// Where one port's run has got to, as the events tell it.
struct PortProgress {
    Stage stage = Stage::Start;
    std::optional<RunOutcome> result;  // once the run has ended
    std::string note;     // the prompt or the boot loader's version line
    int page = 0;         // on its way; once ended, accepted
    int pages = 0;
    uint32_t stageSince = 0;
    uint32_t transferSince = 0;
    uint32_t elapsedMs = 0;  // the ended run's time
    int updated = 0;      // the tally of --repeat, from the "next" events
    int failed = 0;
};

// Every port's progress, in the order the ports were added: the one record
// that all output forms read.
class ProgressBoard {
public:
    // Gives a port its place before anything happens on it.
    void Add(const std::string& port);
    // Takes in an event at the tick count `now`. Events of no port (the session's
    // own word) change no port's progress.
    void Take(const FlashEvent& event, uint32_t now);

    const std::vector<std::string>& Ports() const { return m_Order; }
    const PortProgress& Of(const std::string& port) const;

private:
    std::vector<std::string> m_Order;
    std::map<std::string, PortProgress> m_Ports;
};

// One of the console's output forms. Called under the reporter's lock, one
// call at a time.
class IFlashOutput {
public:
    virtual ~IFlashOutput() = default;
    // An event, once `board` has taken it in.
    virtual void Show(const FlashEvent& event, const ProgressBoard& board, uint32_t now) = 0;
    // Time has passed (time waited, rate and time left move on by themselves).
    virtual void Refresh(const ProgressBoard& board, uint32_t now) = 0;
    // The summary: a table, or one "summary" object per port.
    virtual void Summary(const std::vector<SummaryRow>& rows, bool tally) = 0;
};

// Texts the output forms share.
namespace flashtext {
// "1:05" for 65000 ms.
std::string Duration(uint32_t ms);
// "COM7: ", or nothing for the session's own word.
std::string PortPrefix(const std::string& port);
std::string Padded(std::string text, size_t width);
// A box: the port and caption, then every line of the text indented, so that
// parallel runs stay apart.
std::string Box(const std::string& port, const std::string& caption, const std::string& text);
// The summary table.
std::string Table(const std::vector<SummaryRow>& rows, bool tally);
}  // namespace flashtext

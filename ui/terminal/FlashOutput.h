#pragma once
#include <cstdint>
#include <functional>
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
    std::map<RunOutcome, int> ends = {};  // with --repeat: the port's runs by how they ended
    int64_t timeMs = 0;   // when the summary was given, in ms since 1970 UTC (stamped by the reporter)
};

// Where one port's run has got to, as the events tell it.
struct PortProgress {
    Stage stage = Stage::Start;
    std::optional<RunOutcome> result;  // once the run has ended
    std::string note;     // the prompt or the boot loader's version line
    int page = 0;         // on its way; once ended, accepted
    int pages = 0;
    uint32_t runSince = 0;    // the run's start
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

// How much the plain and live lines say (the JSON lines say everything).
struct OutputStyle {
    bool quiet = false;    // -q: each Base's outcome line and the summary only
    bool verbose = false;  // -v: a line at every stage, with the time since the run's start
    bool repeat = false;   // --repeat: each Base's outcome as a numbered line with the time of day
    bool bell = false;     // a bell with each Base's outcome (--repeat on a terminal, unless --no-bell)
    std::string version;   // the package's version line, for the numbered lines
    // "14:02:31": the local time of day of a time in ms since 1970 UTC.
    std::function<std::string(int64_t)> timeOfDay;
};

// One of the console's output forms. Called from the reporter's writer thread
// alone, one call at a time, holding no lock: an output may block on the console.
class IFlashOutput {
public:
    virtual ~IFlashOutput() = default;
    // An event, once `board` has taken it in.
    virtual void Show(const FlashEvent& event, const ProgressBoard& board, uint32_t now) = 0;
    // Time has passed (time waited, rate and time left move on by themselves).
    virtual void Refresh(const ProgressBoard& board, uint32_t now) = 0;
    // The summary: a table, or one "summary" object per port.
    virtual void Summary(const std::vector<SummaryRow>& rows, bool tally) = 0;
    // From now on (the plain and live lines heed it).
    virtual void SetStyle(const OutputStyle&) {}
};

// What the plain and live lines share about each Base's end: a long box (the
// window's failure texts end with advice and the maker's contact lines) is held
// back and said in a short form with the outcome, one line a Base, and the
// contact lines come once, at the end.
class OutcomeLines {
public:
    struct Line {
        std::string text;  // whole lines; empty: nothing to say
        bool failure = false;
    };

    void SetStyle(const OutputStyle& style) { m_Style = style; }
    const OutputStyle& Style() const { return m_Style; }
    // A port's box: true when it is held for the Base's outcome line (long, or
    // -q or --repeat), else it is shown as it is. `earlier` gets a box held before it that
    // no outcome took (a run that shows two).
    bool Hold(const FlashEvent& box, Line& earlier);
    // The Base's outcome line: numbered with --repeat, with the held box's cause
    // when it failed.
    Line Outcome(const FlashEvent& result);
    // The bell, when one is due with an outcome line.
    bool Bell() const { return m_Style.bell && m_Style.repeat; }
    // The maker's contact lines once a session, when a held box had them; else empty.
    std::string Contact();
    // -v: the time since `port`'s run began, as the stage lines carry it ("+3.2 s ").
    std::string Since(const ProgressBoard& board, const std::string& port, uint32_t now) const;

private:
    OutputStyle m_Style;
    std::map<std::string, FlashEvent> m_Held;  // by port
    int m_Bases = 0;           // outcomes numbered so far
    bool m_ContactOwed = false;
    bool m_ContactSaid = false;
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
// What a stage line says of the start, wake-up, reset and transfer stages.
std::string StageText(const FlashEvent& event);
// "7.1 s" for 7100 ms.
std::string Seconds(uint32_t ms);
// A box's text in one line: its first paragraph (the advice after it goes), unpadded.
std::string Cause(const std::string& text);
// More than one line of text once unpadded (a short box is shown as it is).
bool IsLong(const std::string& text);
// "no-answer (1 of 4 pages, 0:04)".
std::string Outcome(const FlashEvent& result);
// The summary table: with `tally` (--repeat), each port's runs by how they ended.
std::string Table(const std::vector<SummaryRow>& rows, bool tally);
}  // namespace flashtext

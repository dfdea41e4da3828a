#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "serial/Clock.h"
#include "ui/terminal/FlashEvents.h"
#include "ui/terminal/FlashOutput.h"
#include "ui/terminal/Console.h"
#include "ui/terminal/TerminalOptions.h"

// Puts the runs' events on the console in one of three forms, chosen once: live
// lines on a terminal, plain lines for logs and pipes, or one JSON object per
// event. Keeps each port's progress once, for whichever form.
//
// The console may block for as long as its reader likes (a terminal after Ctrl-S,
// a pipe nobody reads): a writer thread of the reporter's own waits on it, never a
// run or an interrupt. Report, AddPort, Refresh and Summary only queue their work
// and return. Once many items wait (the console is blocked rather than slow), a
// port's queued page or reset wait gives way to its newer one; nothing else is
// ever dropped.
class Reporter final : public IFlashEvents {
public:
    enum class Mode { Live, Plain, Json };

    // `utcNow` stamps each event and summary with the time it was reported: the
    // writer may put it out much later.
    Reporter(IConsole& console, Mode mode, IClock& clock, std::function<int64_t()> utcNow = SystemUtcMs);
    // Writes what is queued first.
    ~Reporter() override;
    Reporter(const Reporter&) = delete;
    Reporter& operator=(const Reporter&) = delete;

    // Gives a port its line before anything happens on it, in the order given.
    void AddPort(const std::string& port);
    // From any thread.
    void Report(const FlashEvent& event) override;
    // Redraws what moves on by itself (the live lines).
    void Refresh();
    void Summary(const std::vector<SummaryRow>& rows, bool tally);
    // How much the plain and live lines say, from the next item on.
    void SetStyle(const OutputStyle& style);
    // Returns once everything queued so far has been written.
    void Flush();

private:
    struct Item {
        enum class Kind { AddPort, Event, Refresh, Summary, Style } kind = Kind::Event;
        FlashEvent event;  // AddPort: its port
        uint32_t now = 0;
        std::vector<SummaryRow> rows;
        bool tally = false;
        OutputStyle style;
    };
    void Queue(Item item);
    void Write();

    IClock& m_Clock;
    const std::function<int64_t()> m_UtcNow;
    // The writer thread's alone: the record of every port and the output form.
    ProgressBoard m_Board;
    std::unique_ptr<IFlashOutput> m_Output;

    std::mutex m_Mutex;  // guards what follows; never held while writing
    std::condition_variable m_Changed;
    std::deque<Item> m_Queue;
    bool m_Writing = false;  // an item taken from the queue is being written
    bool m_Ending = false;
    std::thread m_Writer;  // last: starts once everything above is ready
};

// The output the options ask for on `console`: JSON, live lines on a terminal
// (not with -q), else plain lines.
Reporter::Mode ReporterModeFor(const TerminalOptions& options, IConsole& console);

#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "serial/Clock.h"
#include "ui/terminal/FlashEvents.h"
#include "ui/terminal/FlashOutput.h"
#include "ui/terminal/TerminalSystem.h"

// Puts the runs' events on the console in one of three forms, chosen once: live
// lines on a terminal, plain lines for logs and pipes, or one JSON object per
// event. Keeps each port's progress once, for whichever form. Report may be
// called from every port's thread.
class Reporter final : public IFlashEvents {
public:
    enum class Mode { Live, Plain, Json };

    Reporter(IConsole& console, Mode mode, IClock& clock);

    // Gives a port its line before anything happens on it, in the order given.
    void AddPort(const std::string& port);
    void Report(const FlashEvent& event) override;
    // Redraws what moves on by itself (the live lines).
    void Refresh();
    void Summary(const std::vector<SummaryRow>& rows, bool tally);

private:
    IClock& m_Clock;
    std::mutex m_Mutex;
    ProgressBoard m_Board;
    std::unique_ptr<IFlashOutput> m_Output;
};

#pragma once
#include "ui/terminal/FlashOutput.h"
#include "ui/terminal/Console.h"

// Live lines on a terminal: one line per port, redrawn in place below what is
// printed (the boxes and notices), never wider than the terminal, so that the
// count of lines to go back up holds. Each Base's outcome gets a line above the
// block when there is more to say than the block's line (a numbered --repeat
// line, a failure's cause); -v adds a line at every stage.
class LiveOutput final : public IFlashOutput {
public:
    explicit LiveOutput(IConsole& console) : m_Console(console) {}
    void Show(const FlashEvent& event, const ProgressBoard& board, uint32_t now) override;
    void Refresh(const ProgressBoard& board, uint32_t now) override { Draw(board, now); }
    void Summary(const std::vector<SummaryRow>& rows, bool tally) override;
    void SetStyle(const OutputStyle& style) override { m_Outcomes.SetStyle(style); }

    // One port's line, uncut.
    static std::string Line(const std::string& port, const PortProgress& progress, uint32_t now);

private:
    void Erase();
    void Draw(const ProgressBoard& board, uint32_t now);
    // Above the block, which is drawn again after it.
    void Print(const OutcomeLines::Line& line);

    IConsole& m_Console;
    size_t m_Lines = 0;  // lines of the live block now on the screen
    OutcomeLines m_Outcomes;
};

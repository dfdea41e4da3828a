#pragma once
#include "ui/terminal/FlashOutput.h"
#include "ui/terminal/Console.h"

// Plain lines for logs and pipes (and for -q on a terminal): one at each stage
// and at every tenth of the pages, no escape sequences, and the closing table.
// With -q only each Base's outcome, what failed and the table.
class PlainOutput final : public IFlashOutput {
public:
    explicit PlainOutput(IConsole& console) : m_Console(console) {}
    void Show(const FlashEvent& event, const ProgressBoard& board, uint32_t now) override;
    void Refresh(const ProgressBoard&, uint32_t) override {}
    void Summary(const std::vector<SummaryRow>& rows, bool tally) override;
    void SetStyle(const OutputStyle& style) override { m_Outcomes.SetStyle(style); }

private:
    void Write(const OutcomeLines::Line& line);

    IConsole& m_Console;
    OutcomeLines m_Outcomes;
};

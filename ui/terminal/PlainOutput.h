#pragma once
#include "ui/terminal/FlashOutput.h"
#include "ui/terminal/TerminalSystem.h"

// Plain lines for logs and pipes: one at each stage and at every tenth of the
// pages, no escape sequences, and the closing table.
class PlainOutput final : public IFlashOutput {
public:
    explicit PlainOutput(IConsole& console) : m_Console(console) {}
    void Show(const FlashEvent& event, const ProgressBoard& board, uint32_t now) override;
    void Refresh(const ProgressBoard&, uint32_t) override {}
    void Summary(const std::vector<SummaryRow>& rows, bool tally) override;

private:
    IConsole& m_Console;
};

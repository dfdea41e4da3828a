#pragma once
#include "ui/terminal/FlashOutput.h"
#include "ui/terminal/TerminalSystem.h"

// One JSON object per event on standard output; failures also go to standard
// error, where a person looks, as the window's boxes would be seen.
class JsonOutput final : public IFlashOutput {
public:
    explicit JsonOutput(IConsole& console) : m_Console(console) {}
    void Show(const FlashEvent& event, const ProgressBoard& board, uint32_t now) override;
    void Refresh(const ProgressBoard&, uint32_t) override {}
    void Summary(const std::vector<SummaryRow>& rows, bool tally) override;

    static std::string Line(const FlashEvent& event);

private:
    IConsole& m_Console;
};

#include "ui/terminal/Reporter.h"

#include "ui/terminal/JsonOutput.h"
#include "ui/terminal/LiveOutput.h"
#include "ui/terminal/PlainOutput.h"

namespace {

std::unique_ptr<IFlashOutput> MakeOutput(IConsole& console, Reporter::Mode mode)
{
    switch (mode) {
    case Reporter::Mode::Live:
        return std::make_unique<LiveOutput>(console);
    case Reporter::Mode::Json:
        return std::make_unique<JsonOutput>(console);
    case Reporter::Mode::Plain:
        break;
    }
    return std::make_unique<PlainOutput>(console);
}

}  // namespace

Reporter::Reporter(IConsole& console, Mode mode, IClock& clock) : m_Clock(clock), m_Output(MakeOutput(console, mode))
{
}

void Reporter::AddPort(const std::string& port)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Board.Add(port);
}

void Reporter::Report(const FlashEvent& event)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const uint32_t now = m_Clock.GetTickCount();
    m_Board.Take(event, now);
    m_Output->Show(event, m_Board, now);
}

void Reporter::Refresh()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Output->Refresh(m_Board, m_Clock.GetTickCount());
}

void Reporter::Summary(const std::vector<SummaryRow>& rows, bool tally)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Output->Summary(rows, tally);
}

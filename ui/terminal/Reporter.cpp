#include "ui/terminal/Reporter.h"

#include <utility>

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

// Items queued before the console is taken to be blocked rather than slow: from
// then on, progress gives way to newer progress, so the queue stays small however
// long nobody reads.
constexpr size_t kBacklog = 256;

// Progress that a newer event of the same port and stage says again in full.
bool Superseded(Stage stage)
{
    return stage == Stage::Page || stage == Stage::Reset;
}

}  // namespace

Reporter::Reporter(IConsole& console, Mode mode, IClock& clock, std::function<int64_t()> utcNow)
    : m_Clock(clock), m_UtcNow(std::move(utcNow)), m_Output(MakeOutput(console, mode)), m_Writer([this] { Write(); })
{
}

Reporter::~Reporter()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Ending = true;
    }
    m_Changed.notify_all();
    m_Writer.join();
}

void Reporter::AddPort(const std::string& port)
{
    Item item;
    item.kind = Item::Kind::AddPort;
    item.event.port = port;
    Queue(std::move(item));
}

void Reporter::Report(const FlashEvent& event)
{
    Item item;
    item.event = event;
    if (item.event.timeMs == 0)
        item.event.timeMs = m_UtcNow();
    item.now = m_Clock.GetTickCount();
    Queue(std::move(item));
}

void Reporter::Refresh()
{
    Item item;
    item.kind = Item::Kind::Refresh;
    item.now = m_Clock.GetTickCount();
    Queue(std::move(item));
}

void Reporter::Summary(const std::vector<SummaryRow>& rows, bool tally)
{
    Item item;
    item.kind = Item::Kind::Summary;
    item.rows = rows;
    const int64_t timeMs = m_UtcNow();
    for (SummaryRow& row : item.rows)
        row.timeMs = timeMs;
    item.tally = tally;
    Queue(std::move(item));
}

void Reporter::SetStyle(const OutputStyle& style)
{
    Item item;
    item.kind = Item::Kind::Style;
    item.style = style;
    Queue(std::move(item));
}

void Reporter::Queue(Item item)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (item.kind == Item::Kind::Refresh && !m_Queue.empty() && m_Queue.back().kind == Item::Kind::Refresh) {
            m_Queue.back().now = item.now;
            return;
        }
        if (item.kind == Item::Kind::Event && Superseded(item.event.stage) && m_Queue.size() >= kBacklog) {
            // The port's last queued item, if it is the same kind of progress, is
            // replaced: it was never shown, and this one says all it said.
            for (auto at = m_Queue.rbegin(); at != m_Queue.rend(); ++at) {
                if (at->kind != Item::Kind::Event || at->event.port != item.event.port)
                    continue;
                if (at->event.stage == item.event.stage) {
                    *at = std::move(item);
                    return;
                }
                break;
            }
        }
        m_Queue.push_back(std::move(item));
    }
    m_Changed.notify_all();
}

void Reporter::Flush()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Changed.wait(lock, [this] { return m_Queue.empty() && !m_Writing; });
}

void Reporter::Write()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
        m_Changed.wait(lock, [this] { return !m_Queue.empty() || m_Ending; });
        if (m_Queue.empty())
            return;  // ending, and all is written
        Item item = std::move(m_Queue.front());
        m_Queue.pop_front();
        m_Writing = true;
        lock.unlock();
        switch (item.kind) {
        case Item::Kind::AddPort:
            m_Board.Add(item.event.port);
            break;
        case Item::Kind::Event:
            m_Board.Take(item.event, item.now);
            m_Output->Show(item.event, m_Board, item.now);
            break;
        case Item::Kind::Refresh:
            m_Output->Refresh(m_Board, item.now);
            break;
        case Item::Kind::Summary:
            m_Output->Summary(item.rows, item.tally);
            break;
        case Item::Kind::Style:
            m_Output->SetStyle(item.style);
            break;
        }
        lock.lock();
        m_Writing = false;
        m_Changed.notify_all();
    }
}

Reporter::Mode ReporterModeFor(const TerminalOptions& options, IConsole& console)
{
    // -q has no progress to draw: its few lines are plain ones.
    return options.json                                 ? Reporter::Mode::Json
           : !options.quiet && console.OutIsTerminal() ? Reporter::Mode::Live
                                                        : Reporter::Mode::Plain;
}

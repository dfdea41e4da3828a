#include "ui/qt/TerminationSignals.h"

#include <QSocketNotifier>
#include <csignal>

#include "common/posix/SignalPipe.h"

TerminationSignals::TerminationSignals(std::function<void()> onSignal)
    : m_onSignal(std::move(onSignal)), m_signals(std::make_unique<SignalPipe>(std::initializer_list<int>{SIGTERM, SIGHUP, SIGINT}))
{
    if (!m_signals->Installed())
        return;  // one at a time; without a pipe the signals keep their default action
    m_notifier = new QSocketNotifier(m_signals->ReadFd(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { Drain(); });
}

TerminationSignals::~TerminationSignals()
{
    delete m_notifier;  // before the pipe it watches closes
    m_notifier = nullptr;
}

void TerminationSignals::Drain()
{
    bool signalled = false;
    for (int number : m_signals->Drain()) {
        signalled = signalled || number != 0;
        if (m_received == 0)
            m_received = number;
    }
    if (signalled && m_onSignal)
        m_onSignal();
}

#pragma once
#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;
class SignalPipe;

// SIGTERM and SIGHUP (a logout, a closed terminal, a service manager) handed to
// the event loop: the signal handler only writes into a pipe, and the loop
// calls `onSignal` once it reads from it. Installed for this object's life.
class TerminationSignals final : public QObject {
public:
    explicit TerminationSignals(std::function<void()> onSignal);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    void Drain();

    std::function<void()> m_onSignal;
    std::unique_ptr<SignalPipe> m_signals;
    QSocketNotifier* m_notifier = nullptr;
};

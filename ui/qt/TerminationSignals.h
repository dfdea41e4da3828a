#pragma once
#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;
class SignalPipe;

// SIGTERM, SIGHUP and SIGINT (a logout, a closed terminal, a service manager,
// Ctrl-C in the terminal that started the window) handed to the event loop: the
// signal handler only writes into a pipe, and the loop calls `onSignal` once it
// reads from it. Installed for this object's life.
class TerminationSignals final : public QObject {
public:
    explicit TerminationSignals(std::function<void()> onSignal);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // The first signal that came (its number), or 0: what ended the program.
    int Received() const { return m_received; }

private:
    void Drain();

    std::function<void()> m_onSignal;
    std::unique_ptr<SignalPipe> m_signals;
    QSocketNotifier* m_notifier = nullptr;
    int m_received = 0;
};

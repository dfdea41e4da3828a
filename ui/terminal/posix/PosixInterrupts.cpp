/*
 * Hands SIGINT, SIGTERM and SIGHUP to a callback on a reader thread, which sleeps on the pipe
 * until a signal or Stop's wake-up arrives.
 */
#include "ui/terminal/posix/PosixInterrupts.h"

#include <signal.h>

#include "common/posix/SignalPipe.h"

PosixInterrupts::PosixInterrupts() = default;

PosixInterrupts::~PosixInterrupts()
{
    Stop();
}

void PosixInterrupts::Start(std::function<void(StopRequest)> onInterrupt)
{
    m_Signals = std::make_unique<SignalPipe>(std::initializer_list<int>{SIGINT, SIGTERM, SIGHUP});
    if (!m_Signals->Installed()) {
        m_Signals.reset();
        return;
    }
    // The thread's raw pointer stays valid because Stop joins the thread before it frees the pipe.
    SignalPipe* pipe = m_Signals.get();
    m_Reader = std::thread([pipe, onInterrupt] {
        while (pipe->WaitReadable()) {
            for (int number : pipe->Drain()) {
                if (number == 0)
                    return;  // Stop
                onInterrupt(number == SIGTERM ? StopRequest::Terminate : StopRequest::Interrupt);
            }
        }
    });
}

void PosixInterrupts::Stop()
{
    if (!m_Signals)
        return;
    m_Signals->Wake();
    // Not to be reached from onInterrupt: the reader cannot join itself.
    if (m_Reader.joinable())
        m_Reader.join();
    m_Signals.reset();  // the signals' actions from before come back
}

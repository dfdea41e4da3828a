#pragma once
#include <initializer_list>
#include <vector>

// Signals handed to ordinary code through a pipe (the self-pipe trick): the
// handler only writes the signal's number, without ever blocking (a full pipe
// already carries the news), and a thread or an event loop reads it. Installed
// for the object's life; the actions there before come back at its end. One at
// a time in a process: a second one installs nothing.
class SignalPipe {
public:
    explicit SignalPipe(std::initializer_list<int> numbers);
    ~SignalPipe();
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

    // False when nothing was installed (no pipe, or another one is): the signals
    // then keep their actions.
    bool Installed() const { return m_Installed; }
    // The read end (non-blocking), for an event loop's notifier.
    int ReadFd() const;
    // Blocks until something is there to read; false when it never can be.
    bool WaitReadable();
    // What has come since the last call: each signal's number, and 0 for each Wake.
    std::vector<int> Drain();
    // A 0 into the pipe, from any thread: wakes a reader, e.g. to end it.
    void Wake();

private:
    std::vector<int> m_Signals;
    bool m_Installed = false;
};

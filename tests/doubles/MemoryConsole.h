#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ui/terminal/Console.h"

// What a test types, shared with the readers, which may outlive the console.
class TypedLines final : public ILineSource {
public:
    bool ReadLine(std::string& line) override
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Changed.wait(lock, [this] { return !m_Typed.empty() || m_Ended; });
        if (m_Typed.empty())
            return false;
        line = m_Typed.front();
        m_Typed.pop_front();
        return true;
    }
    void Type(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Typed.push_back(line);
        m_Changed.notify_all();
    }
    void End()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Ended = true;
        m_Changed.notify_all();
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::deque<std::string> m_Typed;
    bool m_Ended = false;
};

// The terminal program's console in memory: what it wrote to standard output
// and standard error, and the lines a test types. From any thread.
class MemoryConsole final : public IConsole {
public:
    // Both block while the console is held, as a write to a paused terminal or a
    // full pipe does.
    void Out(const std::string& text) override
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        WaitWhileHeld(lock);
        if (!failOut.empty()) {
            m_OutFailed = true;
            return;
        }
        m_Out += text;
        m_Changed.notify_all();
    }
    std::string OutFailure() override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_OutFailed ? failOut : std::string();
    }
    void Err(const std::string& text) override
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        WaitWhileHeld(lock);
        m_Err += text;
        m_Changed.notify_all();
    }
    // From Hold to Release, every write waits (and counts in `blockedWrites`).
    void Hold()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Held = true;
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Held = false;
        m_Changed.notify_all();
    }
    int BlockedWrites() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_BlockedWrites;
    }
    bool OutIsTerminal() override { return outIsTerminal; }
    bool InIsTerminal() override { return inIsTerminal; }
    int Columns() override { return columns; }
    std::shared_ptr<ILineSource> Input() override { return m_Input; }
    // Counts each change, so that a test sees the echo given back.
    bool SetInputEcho(bool on) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (on == echo || !inIsTerminal)
            return false;
        echo = on;
        ++echoChanges;
        return !on;
    }

    void Type(const std::string& line) { m_Input->Type(line); }
    void EndInput() { m_Input->End(); }
    // Standard input itself, to type into once the console has gone.
    std::shared_ptr<TypedLines> Lines() { return m_Input; }

    std::string OutText() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Out;
    }
    std::string ErrText() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Err;
    }
    // Waits until `done(out, err)` holds; false when `limit` passed first.
    bool WaitUntil(const std::function<bool(const std::string& out, const std::string& err)>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, limit, [&] { return done(m_Out, m_Err); });
    }

    bool outIsTerminal = false;
    bool inIsTerminal = false;
    int columns = 80;
    // Set before the program runs: every write to standard output fails for this
    // reason (a full disk), and what it wrote is lost.
    std::string failOut;
    bool echo = true;     // what is typed shows
    int echoChanges = 0;

private:
    void WaitWhileHeld(std::unique_lock<std::mutex>& lock)
    {
        if (!m_Held)
            return;
        ++m_BlockedWrites;
        m_Changed.notify_all();
        m_Changed.wait(lock, [this] { return !m_Held; });
    }

    bool m_Held = false;
    bool m_OutFailed = false;
    int m_BlockedWrites = 0;
    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::string m_Out;
    std::string m_Err;
    std::shared_ptr<TypedLines> m_Input = std::make_shared<TypedLines>();
};

// Counts the times `text` occurs in `in`.
inline size_t CountOf(const std::string& in, const std::string& text)
{
    size_t count = 0;
    for (size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + text.size()))
        ++count;
    return count;
}

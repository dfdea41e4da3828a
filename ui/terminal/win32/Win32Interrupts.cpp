#include "ui/terminal/win32/Win32Interrupts.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// The system wants a plain function; one program has one handler at a time.
std::mutex g_Mutex;
std::condition_variable g_Stopped;
std::function<void(StopRequest)> g_OnInterrupt;
bool g_Running = false;
int g_Busy = 0;  // callbacks under way: Stop waits for them, their object ends after it

// After a close, log-off or shut-down the system ends the process once the handler
// returns (and in any case after about five seconds): the runs get that long to
// give their ports back and remove their page images.
constexpr auto kEndingGrace = std::chrono::milliseconds(4500);

BOOL WINAPI OnControl(DWORD type)
{
    std::function<void(StopRequest)> callback;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        if (!g_Running)
            return FALSE;
        callback = g_OnInterrupt;
        ++g_Busy;
    }
    if (callback)
        callback(StopRequest::Interrupt);
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        --g_Busy;
    }
    g_Stopped.notify_all();
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) {
        std::unique_lock<std::mutex> lock(g_Mutex);
        g_Stopped.wait_for(lock, kEndingGrace, [] { return !g_Running; });
    }
    return TRUE;
}

}  // namespace

Win32Interrupts::~Win32Interrupts()
{
    Stop();
}

void Win32Interrupts::Start(std::function<void(StopRequest)> onInterrupt)
{
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        g_OnInterrupt = std::move(onInterrupt);
        if (g_Running)
            return;
        g_Running = true;
    }
    SetConsoleCtrlHandler(OnControl, TRUE);
}

void Win32Interrupts::Stop()
{
    {
        std::unique_lock<std::mutex> lock(g_Mutex);
        if (!g_Running)
            return;
        g_Running = false;
        g_OnInterrupt = nullptr;
        g_Stopped.notify_all();
        g_Stopped.wait(lock, [] { return g_Busy == 0; });
    }
    SetConsoleCtrlHandler(OnControl, FALSE);
}

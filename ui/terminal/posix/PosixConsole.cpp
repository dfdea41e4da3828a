#include "ui/terminal/posix/PosixConsole.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

void PosixConsole::Out(const std::string& text)
{
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    if (std::fflush(stdout) == 0 && written)
        return;
    const int error = errno;
    std::lock_guard<std::mutex> lock(m_FailureMutex);
    if (m_OutFailure.empty())
        m_OutFailure = error != 0 ? std::strerror(error) : "write error";
}

std::string PosixConsole::OutFailure()
{
    std::lock_guard<std::mutex> lock(m_FailureMutex);
    return m_OutFailure;
}

void PosixConsole::Err(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

bool PosixConsole::OutIsTerminal()
{
    const char* term = std::getenv("TERM");
    return isatty(STDOUT_FILENO) == 1 && term != nullptr && std::strcmp(term, "dumb") != 0;
}

bool PosixConsole::InIsTerminal()
{
    return isatty(STDIN_FILENO) == 1;
}

int PosixConsole::Columns()
{
    struct winsize size {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

namespace {

// Reads fd 0 itself: it needs nothing that ends with the console or with main.
class StandardInputLines final : public ChunkedLineSource {
protected:
    size_t ReadChunk(char* buffer, size_t size) override
    {
        for (;;) {
            const ssize_t got = read(STDIN_FILENO, buffer, size);
            if (got < 0 && errno == EINTR)
                continue;
            return got > 0 ? size_t(got) : 0;
        }
    }
};

}  // namespace

std::shared_ptr<ILineSource> PosixConsole::Input()
{
    return std::make_shared<StandardInputLines>();
}

namespace {

// The terminal's settings from before the echo went off; read by signal handlers.
struct termios g_Before {};
volatile sig_atomic_t g_EchoOff = 0;
struct sigaction g_QuitBefore {};
struct sigaction g_StopBefore {};

void EchoAsBefore()
{
    if (g_EchoOff)
        tcsetattr(STDIN_FILENO, TCSANOW, &g_Before);
}

void EchoOff()
{
    struct termios quiet = g_Before;
    quiet.c_lflag &= tcflag_t(~(ECHO | ECHONL));
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
}

// Ctrl-\: the echo back, then the signal's own action (a core dump, the end).
void OnQuit(int number)
{
    const int saved = errno;
    EchoAsBefore();
    sigaction(number, &g_QuitBefore, nullptr);
    raise(number);
    errno = saved;
}

// Ctrl-Z: the shell gets the terminal as it was; after fg the echo goes off again.
void OnStop(int)
{
    const int saved = errno;
    EchoAsBefore();
    raise(SIGSTOP);
    if (g_EchoOff)
        EchoOff();
    errno = saved;
}

}  // namespace

bool PosixConsole::SetInputEcho(bool on)
{
    if (on) {
        if (!g_EchoOff)
            return false;
        EchoAsBefore();
        g_EchoOff = 0;
        sigaction(SIGQUIT, &g_QuitBefore, nullptr);
        sigaction(SIGTSTP, &g_StopBefore, nullptr);
        return false;
    }
    if (g_EchoOff || isatty(STDIN_FILENO) != 1 || tcgetattr(STDIN_FILENO, &g_Before) != 0)
        return false;
    // A signal that was ignored (a job started in the background) stays ignored.
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    sigaction(SIGQUIT, nullptr, &g_QuitBefore);
    if (g_QuitBefore.sa_handler != SIG_IGN) {
        action.sa_handler = OnQuit;
        sigaction(SIGQUIT, &action, nullptr);
    }
    sigaction(SIGTSTP, nullptr, &g_StopBefore);
    if (g_StopBefore.sa_handler != SIG_IGN) {
        action.sa_handler = OnStop;
        action.sa_flags = SA_RESTART;
        sigaction(SIGTSTP, &action, nullptr);
    }
    g_EchoOff = 1;
    EchoOff();
    return true;
}

#pragma once
// Runs kv73-base-sim as a separate process and reads what it prints.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

class SimProcess {
public:
    // `args` after the program name. Its stdin is a pipe the test can write to.
    explicit SimProcess(const std::vector<std::string>& args)
    {
        int out[2];
        int in[2];
        if (pipe(out) != 0 || pipe(in) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(in[0], STDIN_FILENO);
            close(out[0]);
            close(out[1]);
            close(in[0]);
            close(in[1]);
            std::vector<char*> argv;
            std::string program = KV73_BASE_SIM;
            argv.push_back(program.data());
            std::vector<std::string> copy = args;
            for (std::string& a : copy)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        close(in[0]);
        m_out = out[0];
        m_in = in[1];
        fcntl(m_out, F_SETFL, fcntl(m_out, F_GETFL) | O_NONBLOCK);
    }
    ~SimProcess()
    {
        if (m_pid > 0 && !m_exited) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            close(m_out);
        if (m_in >= 0)
            close(m_in);
    }

    // Waits up to `ms` for a printed line that starts with `prefix`; returns it, or "".
    std::string WaitForLine(const std::string& prefix, int ms = 5000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            size_t start = 0;
            for (size_t nl; (nl = m_text.find('\n', start)) != std::string::npos; start = nl + 1) {
                const std::string line = m_text.substr(start, nl - start);
                if (line.compare(0, prefix.size(), prefix) == 0 && start >= m_consumed) {
                    m_consumed = nl + 1;
                    return line;
                }
            }
            if (std::chrono::steady_clock::now() >= end || !Pump(20))
                return "";
        }
    }
    // Waits for the process to end; its exit status, or -1 when it did not end in time.
    int Wait(int ms = 5000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_exited = true;
                while (Pump(0)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            Pump(10);
        }
        return -1;
    }
    void Signal(int sig) { kill(m_pid, sig); }
    void Type(const std::string& text) { (void)!write(m_in, text.data(), text.size()); }
    const std::string& Output() const { return m_text; }

private:
    // Reads what is there; false at the end of the output.
    bool Pump(int ms)
    {
        pollfd p{m_out, POLLIN, 0};
        poll(&p, 1, ms);
        char buffer[4096];
        const ssize_t n = read(m_out, buffer, sizeof buffer);
        if (n > 0)
            m_text.append(buffer, size_t(n));
        return n != 0;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_in = -1;
    bool m_exited = false;
    std::string m_text;
    size_t m_consumed = 0;
};

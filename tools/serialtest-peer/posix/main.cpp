// serialtest-peer [--title TEXT] [--log FILE] [--port N]
//
// Announces itself on the user's hand-over channel under TEXT (default "Halvex
// Serial Test Program"), holds COM N open if given, and appends one line per event
// to FILE: "ready", "release N", "reclaim N", "open N", "open N failed". On a
// release of its port it closes the port before logging; on a take-back it opens
// it again. Ends on SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "serial/CRS232.h"
#include "serial/PeerNotices.h"
#include "serial/posix/PeerChannel.h"
#include "serial/posix/PortMap.h"
#include "serial/posix/SystemSerialDriver.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void OnSignal(int)
{
    g_stop = 1;
}

class Log {
public:
    explicit Log(const std::string& path) : m_File(path.empty() ? nullptr : std::fopen(path.c_str(), "a")) {}
    ~Log()
    {
        if (m_File)
            std::fclose(m_File);
    }
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;
    void Line(const std::string& text)
    {
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
        if (m_File) {
            std::fprintf(m_File, "%s\n", text.c_str());
            std::fflush(m_File);
        }
    }

private:
    std::FILE* m_File;
};

bool OpenPort(CRS232& serial, int port, Log& log)
{
    const bool ok = serial.Open(port, 9600, 'N', 8, 1) != 0;
    log.Line("open " + std::to_string(port) + (ok ? "" : " failed"));
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string title = "Halvex Serial Test Program";
    std::string logPath;
    int port = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--title"))
            title = argv[i + 1];
        else if (!std::strcmp(argv[i], "--log"))
            logPath = argv[i + 1];
        else if (!std::strcmp(argv[i], "--port"))
            port = std::atoi(argv[i + 1]);
    }

    struct sigaction action {};
    action.sa_handler = OnSignal;  // no SA_RESTART: the wait returns to look at the flag
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    Log log(logPath);
    SystemSerialDriver driver(PortMap::DefaultDirectory());
    CRS232 serial(driver);
    if (port > 0)
        OpenPort(serial, port, log);

    peerchannel::Listener listener;
    if (!listener.Start(peerchannel::DefaultDirectory(), title)) {
        log.Line("no channel");
        return 1;
    }
    log.Line("ready");

    while (!g_stop) {
        unsigned kind = 0;
        long comPort = 0;
        if (!listener.Receive(kind, comPort, 200))
            continue;
        if (kind == PORT_RELEASE) {
            if (comPort == port)
                serial.Close();
            log.Line("release " + std::to_string(comPort));
        } else if (kind == PORT_RECLAIM) {
            log.Line("reclaim " + std::to_string(comPort));
            if (comPort == port && serial.GetPort() == -1)
                OpenPort(serial, port, log);
        }
    }
    return 0;
}

// Hand-over notices under Wine: real serial test peers (tools/serialtest-peer) as
// top-level windows of their own processes, found and told by the system's notices.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "serial/SystemPeerNotices.h"
#include "tests/serial/DialogFixture.h"

namespace {

// Wine's drive Z: is by default the Unix root, so an absolute path "/a/b" becomes "Z:\a\b".
std::string WindowsPath(std::string unixPath)
{
    for (char& c : unixPath)
        if (c == '/')
            c = '\\';
    return "Z:" + unixPath;
}

// Opens the file afresh on every call, so each call sees what the peer has written by then; a file
// that cannot be opened reads as empty text.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Polls about every 20 ms for up to 10 seconds. The text may stand anywhere in the log, so a match
// does not show that nothing else was written. The unsigned subtraction stays right when the tick
// count wraps to zero.
bool WaitForText(const std::string& path, const std::string& text)
{
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 10000) {
        if (ReadAll(path).find(text) != std::string::npos)
            return true;
        Sleep(20);
    }
    return false;
}

// One peer process, ended at the end of the test.
class Peer {
public:
    Peer(const std::string& title, bool hidden = false, int port = -1)
    {
        char dir[MAX_PATH];
        GetTempPathA(sizeof dir, dir);
        char file[MAX_PATH];
        // Passing 0 makes the call pick a unique name and create the empty file, so peers running
        // side by side do not share a log.
        GetTempFileNameA(dir, "kvp", 0, file);
        m_Log = file;
        std::string command = "\"" + WindowsPath(KV73_PEER_TOOL) + "\" --title \"" + title + "\" --log \"" + m_Log +
                              "\" --hidden " + (hidden ? "1" : "0") + " --port " + std::to_string(port);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        // CreateProcessA takes a non-const command line, hence a writable copy with its own
        // terminating zero.
        std::vector<char> line(command.begin(), command.end());
        line.push_back(0);
        m_Started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                   &m_Process) != 0;
    }
    ~Peer()
    {
        if (m_Started) {
            TerminateProcess(m_Process.hProcess, 0);
            // TerminateProcess returns before the process is gone; the wait lets it release the
            // log, which is deleted below.
            WaitForSingleObject(m_Process.hProcess, 5000);
            CloseHandle(m_Process.hThread);
            CloseHandle(m_Process.hProcess);
        }
        DeleteFileA(m_Log.c_str());
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool Ready() { return m_Started && WaitForText(m_Log, "ready\n"); }
    bool Logged(const std::string& text) { return WaitForText(m_Log, text); }
    std::string Log() { return ReadAll(m_Log); }

private:
    std::string m_Log;
    PROCESS_INFORMATION m_Process{};
    bool m_Started = false;
};

}  // namespace

TEST(Handover, NoticesReachTheSerialTestProgramsWindows)
{
    // The first peer holds the line that tests/serial/wine/pty-agent.py provides.
    const char* com = std::getenv("KV73_TEST_COM");
    // Without the variable the peers are told about port 12, but the first one is started with -1
    // and opens no port.
    const int port = com ? std::atoi(com) : 12;
    const std::string n = std::to_string(port);
    Peer plain("Halvex Serial Test Program", false, com ? port : -1);
    // The upper-case title with a suffix is expected to be notified like the first; the shorter
    // title and the hidden window below are not.
    Peer probe("HALVEX LINKPROBE - COM12");
    Peer shortTitle("Halvex Serial Test");
    Peer hidden("Halvex Serial Test Program", true);
    // The peers' windows must exist before BorrowPort looks for them, so all four are awaited
    // first.
    ASSERT_TRUE(plain.Ready());
    ASSERT_TRUE(probe.Ready());
    ASSERT_TRUE(shortTitle.Ready());
    ASSERT_TRUE(hidden.Ready());

    DialogFixture f;
    SystemPeerNotices peers;
    // Takes the real SystemPeerNotices in place of the fixture's double; the other services stay
    // the fixture's.
    CVELT_UpdateDlg dlg(UpdateDlgServices{f.host, f.clock, f.settings, f.files, f.serial, f.ports, peers}, 255);
    dlg.BorrowPort(port);
    EXPECT_EQ(dlg.m_LentPort, port);
    EXPECT_EQ(f.clock.pauses, std::vector<uint32_t>{1000});
    dlg.ReturnPort();
    EXPECT_EQ(dlg.m_LentPort, -1);

    if (com) {
        // A peer that holds the port also logs opening it, before "ready" and again after the
        // reclaim. For port 12 the end reads "release 12", "reclaim 12", "open 12".
        EXPECT_TRUE(plain.Logged("open " + n + "\nready\nrelease " + n + "\nreclaim " + n + "\nopen " + n + "\n"))
            << plain.Log();
    } else {
        EXPECT_TRUE(plain.Logged("ready\nrelease " + n + "\nreclaim " + n + "\n")) << plain.Log();
    }
    EXPECT_TRUE(probe.Logged("ready\nrelease " + n + "\nreclaim " + n + "\n")) << probe.Log();
    Sleep(300);  // time enough for a notice that should not have been sent
    // Compares the whole log, since a search for text could not show that a notice is absent.
    EXPECT_EQ(shortTitle.Log(), "ready\n");
    EXPECT_EQ(hidden.Log(), "ready\n");
}

// serialtest-peer [--title TEXT] [--log FILE] [--port N] [--hidden 1]
//
// A visible (with --hidden 1: hidden) top-level window titled TEXT (default "Halvex Serial Test Program")
// that takes the updater's WM_PORT_HANDOVER notices. It holds COM N open if given,
// and appends one line per event to FILE: "ready", "release N", "reclaim N",
// "open N", "open N failed". On a release of its port it closes the port before
// logging; on a take-back it opens it again. Ends when its window is closed.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "serial/CRS232.h"
#include "serial/PeerNotices.h"
#include "serial/win32/SystemSerialDriver.h"

namespace {

struct Peer {
    std::string logPath;
    int port = -1;
    SystemSerialDriver driver;
    CRS232 serial{driver};

    void Line(const std::string& text)
    {
        if (logPath.empty())
            return;
        if (std::FILE* f = std::fopen(logPath.c_str(), "a")) {
            std::fprintf(f, "%s\n", text.c_str());
            std::fclose(f);
        }
    }
    void OpenPort()
    {
        const bool ok = serial.Open(port, 9600, 'N', 8, 1) != 0;
        Line("open " + std::to_string(port) + (ok ? "" : " failed"));
    }
};

Peer* g_peer = nullptr;  // the window procedure's only way to its state

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PORT_HANDOVER && g_peer) {
        const long comPort = long(lParam);
        if (wParam == PORT_RELEASE) {
            if (comPort == g_peer->port)
                g_peer->serial.Close();
            g_peer->Line("release " + std::to_string(comPort));
        } else if (wParam == PORT_RECLAIM) {
            g_peer->Line("reclaim " + std::to_string(comPort));
            if (comPort == g_peer->port && g_peer->serial.GetPort() == -1)
                g_peer->OpenPort();
        }
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    Peer peer;
    std::string title = "Halvex Serial Test Program";
    bool hidden = false;
    for (int i = 1; i + 1 < __argc; i += 2) {
        if (!std::strcmp(__argv[i], "--title"))
            title = __argv[i + 1];
        else if (!std::strcmp(__argv[i], "--log"))
            peer.logPath = __argv[i + 1];
        else if (!std::strcmp(__argv[i], "--port"))
            peer.port = std::atoi(__argv[i + 1]);
        else if (!std::strcmp(__argv[i], "--hidden"))
            hidden = std::atoi(__argv[i + 1]) != 0;
    }
    g_peer = &peer;
    if (peer.port > 0)
        peer.OpenPort();

    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = "KV73SerialTestPeer";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowExA(0, windowClass.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 360, 120, nullptr, nullptr, instance, nullptr);
    if (!window) {
        peer.Line("no window");
        return 1;
    }
    if (!hidden) {
        ShowWindow(window, SW_SHOWNOACTIVATE);
        UpdateWindow(window);
    }
    peer.Line("ready");

    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    g_peer = nullptr;
    return 0;
}

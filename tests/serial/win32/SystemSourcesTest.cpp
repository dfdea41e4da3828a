// What the hand-over walk reads of real top-level windows (under Wine in the test
// prefix): visibility, and titles as far as a 100-byte buffer holds them.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "serial/PeerNotices.h"
#include "serial/SystemPeerNotices.h"

namespace {

// The default handling is all these windows need; it also keeps the title and answers requests for
// it.
LRESULT CALLBACK PlainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

// A top-level window of this thread, destroyed afterwards.
class TopWindow {
public:
    TopWindow(const char* title, bool visible)
    {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = PlainWindowProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "KV73PeerNoticeTest";
        RegisterClassA(&windowClass);  // fails harmlessly when it is registered already
        // No parent makes it a top-level window, and the style lacks WS_VISIBLE, so it stays
        // hidden until ShowWindow is called.
        m_Window = CreateWindowExA(0, windowClass.lpszClassName, title, WS_OVERLAPPEDWINDOW, 0, 0, 200, 80, nullptr,
                                   nullptr, windowClass.hInstance, nullptr);
        // Shows the window without taking the focus from another one.
        if (m_Window && visible)
            ShowWindow(m_Window, SW_SHOWNOACTIVATE);
    }
    ~TopWindow()
    {
        if (m_Window)
            DestroyWindow(m_Window);
    }
    TopWindow(const TopWindow&) = delete;
    TopWindow& operator=(const TopWindow&) = delete;

    HWND Handle() const { return m_Window; }
    // Widens the handle to 64 bits, the form in which Find compares it with PeerWindow::handle.
    uint64_t Id() const { return uint64_t(reinterpret_cast<uintptr_t>(m_Window)); }

private:
    HWND m_Window = nullptr;
};

// The result points into the given vector, so the vector must outlive it unchanged; null means the
// window was not listed.
const PeerWindow* Find(const std::vector<PeerWindow>& windows, uint64_t handle)
{
    for (const PeerWindow& window : windows)
        if (window.handle == handle)
            return &window;
    return nullptr;
}

}  // namespace

TEST(Win32PeerNotices, ListsTopLevelWindowsWithVisibilityAndTitle)
{
    const TopWindow shown("Halvex Serial Test Program", true);
    const TopWindow hidden("Halvex LinkProbe", false);
    const std::string longTitle(150, 'T');
    const TopWindow wordy(longTitle.c_str(), true);
    ASSERT_TRUE(shown.Handle() && hidden.Handle() && wordy.Handle());

    SystemPeerNotices peers;
    // Kept in a named variable because the three pointers below point into it.
    const std::vector<PeerWindow> windows = peers.ListWindows();
    const PeerWindow* a = Find(windows, shown.Id());
    const PeerWindow* b = Find(windows, hidden.Id());
    const PeerWindow* c = Find(windows, wordy.Id());
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(a->visible);
    EXPECT_EQ(a->title, "Halvex Serial Test Program");
    EXPECT_FALSE(b->visible);
    // The 100 bytes include the terminating zero, so 99 of the 150 characters remain.
    EXPECT_EQ(c->title, std::string(99, 'T')) << "read into 100 bytes";
}

// The Windows sources of the port list and of the hand-over notices, on the real
// registry and real windows (under Wine in the test prefix).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "serial/PeerNotices.h"
#include "serial/SystemPeerNotices.h"
#include "serial/SystemPortSource.h"

namespace {

const char kSerialComm[] = "Hardware\\DeviceMap\\SERIALCOMM";

// Values added to the serial device map for one test, removed again afterwards.
class SerialCommValues {
public:
    SerialCommValues()
    {
        m_Status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSerialComm, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &m_Key,
                                   nullptr);
    }
    ~SerialCommValues()
    {
        for (const std::string& name : m_Names)
            RegDeleteValueA(m_Key, name.c_str());
        if (m_Status == ERROR_SUCCESS)
            RegCloseKey(m_Key);
    }
    SerialCommValues(const SerialCommValues&) = delete;
    SerialCommValues& operator=(const SerialCommValues&) = delete;

    bool Ready() const { return m_Status == ERROR_SUCCESS; }
    bool Add(const std::string& name, const std::string& data)
    {
        m_Names.push_back(name);
        return RegSetValueExA(m_Key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                              DWORD(data.size() + 1)) == ERROR_SUCCESS;
    }

private:
    HKEY m_Key = nullptr;
    LONG m_Status = ERROR_INVALID_HANDLE;
    std::vector<std::string> m_Names;
};

std::vector<std::string> ListAll(SystemPortSource& source)
{
    std::vector<std::string> data;
    std::string value;
    for (uint32_t index = 0; source.EnumValue(index, value); ++index)
        data.push_back(value);
    return data;
}

bool Contains(const std::vector<std::string>& list, const std::string& item)
{
    for (const std::string& entry : list)
        if (entry == item)
            return true;
    return false;
}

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
        m_Window = CreateWindowExA(0, windowClass.lpszClassName, title, WS_OVERLAPPEDWINDOW, 0, 0, 200, 80, nullptr,
                                   nullptr, windowClass.hInstance, nullptr);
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
    uint64_t Id() const { return uint64_t(reinterpret_cast<uintptr_t>(m_Window)); }

private:
    HWND m_Window = nullptr;
};

const PeerWindow* Find(const std::vector<PeerWindow>& windows, uint64_t handle)
{
    for (const PeerWindow& window : windows)
        if (window.handle == handle)
            return &window;
    return nullptr;
}

}  // namespace

TEST(Win32PortSource, ReadsTheDataOfTheSerialDeviceMap)
{
    SerialCommValues values;
    ASSERT_TRUE(values.Ready());
    ASSERT_TRUE(values.Add("\\Device\\KV73Test57", "COM57"));
    ASSERT_TRUE(values.Add("\\Device\\KV73Test58", "com58"));

    SystemPortSource source;
    ASSERT_TRUE(source.Open());
    const std::vector<std::string> data = ListAll(source);
    EXPECT_TRUE(Contains(data, "COM57")) << "the data as text, without its terminating zero";
    EXPECT_TRUE(Contains(data, "com58")) << "case is the scan's business";
    std::string value = "untouched";
    EXPECT_FALSE(source.EnumValue(uint32_t(data.size()), value)) << "past the last value";
    source.Close();
    EXPECT_FALSE(source.EnumValue(0, value)) << "nothing is read once closed";
}

TEST(Win32PortSource, ValueTooLongForTheBuffersEndsTheList)
{
    SerialCommValues values;
    ASSERT_TRUE(values.Ready());
    // Data of 51 characters needs 52 bytes with its zero: one more than the buffer.
    ASSERT_TRUE(values.Add("\\Device\\KV73TestLong", "COM59" + std::string(46, ' ')));

    SystemPortSource source;
    ASSERT_TRUE(source.Open());
    const std::vector<std::string> data = ListAll(source);
    for (const std::string& entry : data)
        EXPECT_NE(entry.substr(0, 5), "COM59") << "an oversized value is never handed on, cut or whole";
}

TEST(Win32PeerNotices, ListsTopLevelWindowsWithVisibilityAndTitle)
{
    const TopWindow shown("Halvex Serial Test Program", true);
    const TopWindow hidden("Halvex LinkProbe", false);
    const std::string longTitle(150, 'T');
    const TopWindow wordy(longTitle.c_str(), true);
    if (!shown.Handle())
        GTEST_SKIP() << "no display to create windows on (run under xvfb-run)";
    ASSERT_TRUE(hidden.Handle() && wordy.Handle());

    SystemPeerNotices peers;
    const std::vector<PeerWindow> windows = peers.ListWindows();
    const PeerWindow* a = Find(windows, shown.Id());
    const PeerWindow* b = Find(windows, hidden.Id());
    const PeerWindow* c = Find(windows, wordy.Id());
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(a->visible);
    EXPECT_EQ(a->title, "Halvex Serial Test Program");
    EXPECT_FALSE(b->visible);
    EXPECT_EQ(c->title, std::string(99, 'T')) << "read into 100 bytes";
}

TEST(Win32PeerNotices, PostsTheHandOverNotice)
{
    const TopWindow peer("Halvex Serial Test Program", true);
    if (!peer.Handle())
        GTEST_SKIP() << "no display to create windows on (run under xvfb-run)";
    SystemPeerNotices peers;
    peers.Post(peer.Id(), PORT_RELEASE, 12);
    peers.Post(peer.Id(), PORT_RECLAIM, 12);

    MSG message{};
    ASSERT_TRUE(PeekMessageA(&message, peer.Handle(), WM_PORT_HANDOVER, WM_PORT_HANDOVER, PM_REMOVE));
    EXPECT_EQ(message.wParam, WPARAM(PORT_RELEASE));
    EXPECT_EQ(message.lParam, LPARAM(12));
    ASSERT_TRUE(PeekMessageA(&message, peer.Handle(), WM_PORT_HANDOVER, WM_PORT_HANDOVER, PM_REMOVE));
    EXPECT_EQ(message.wParam, WPARAM(PORT_RECLAIM));
    EXPECT_EQ(message.lParam, LPARAM(12));
    EXPECT_EQ(WM_PORT_HANDOVER, unsigned(WM_APP + 101));
}

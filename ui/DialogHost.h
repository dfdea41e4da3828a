#pragma once
#include <cstdint>
#include <string>

// Message-box styles and private messages carry their Win32 values, so the
// Windows host passes them straight through.
constexpr unsigned kMbOk = 0x00000000;
constexpr unsigned kMbIconWarning = 0x00000030;
constexpr unsigned kMbIconInformation = 0x00000040;

constexpr unsigned kMsgPaint = 0x000F;           // WM_PAINT
constexpr unsigned WM_START_TRANSFER = 0x0465;   // WM_USER + 101
constexpr unsigned WM_CANCEL_UPDATE = 0x0466;    // WM_USER + 102

constexpr uint32_t Rgb(uint8_t r, uint8_t g, uint8_t b)
{
    return uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16);
}

struct WindowSize {
    int width = 0;
    int height = 0;
};

// What the dialog code needs of the window it runs in. The Windows host drives
// real controls; the Qt host drives widgets; tests use an in-memory host that
// records every change and answers message boxes as a test scripts them.
class IDialogHost {
public:
    virtual ~IDialogHost() = default;

    virtual void SetTitle(const std::string& text) = 0;
    virtual void SetItemText(int id, const std::string& text) = 0;
    virtual void EnableItem(int id, bool enable) = 0;
    virtual void ShowItem(int id, bool show) = 0;
    // Id of the checked button in [first, last], 0 when none is checked.
    virtual int GetCheckedRadioButton(int firstId, int lastId) = 0;
    // Checks `checkId` and clears the others of [first, last]; an id outside clears all.
    virtual void CheckRadioButton(int firstId, int lastId, int checkId) = 0;

    // Modal box owned by the dialog. Its loop dispatches queued messages and
    // timer ticks like any modal loop. `caption` nullptr: the application's name.
    virtual int ShowMessageBox(const std::string& text, const char* caption, unsigned type) = 0;

    virtual bool HasSystemMenu() = 0;
    virtual void AppendSystemMenuSeparator() = 0;
    virtual void AppendSystemMenuItem(unsigned id, const std::string& text) = 0;
    virtual void EnableSystemMenuItem(unsigned id, bool enable) = 0;  // gray when false

    // Queued for the dialog; handled after the running handler returns.
    virtual void PostToSelf(unsigned message) = 0;
    // Takes one queued message (waiting for one if none is queued) and dispatches it.
    virtual void PumpMessage() = 0;
    // Returns the timer's identifier, 0 when it could not be started.
    virtual uintptr_t StartTimer(unsigned id, unsigned periodMs) = 0;
    virtual void StopTimer(unsigned id) = 0;

    virtual void BeginWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;

    virtual void InvalidateAll() = 0;  // whole client area, no erase
    virtual void UpdateNow() = 0;      // paint what is invalid, now

    virtual void SetBigIcon() = 0;
    virtual void CreateBoldFont(int tenthsOfPoint, int weight, const std::string& face) = 0;
    virtual WindowSize GetWindowSize() = 0;  // outer size
    virtual WindowSize GetScreenSize() = 0;  // primary screen
    virtual void MoveWindowTo(int left, int top) = 0;  // size kept, repainted

    virtual void RunContactDialog() = 0;  // modal; returns when it is closed
    virtual void EndDialog(int result) = 0;
};

// Wait cursor for the lifetime of a scope.
class CWaitCursor {
public:
    explicit CWaitCursor(IDialogHost& host) : m_host(host) { m_host.BeginWaitCursor(); }
    ~CWaitCursor() { m_host.EndWaitCursor(); }
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;

private:
    IDialogHost& m_host;
};

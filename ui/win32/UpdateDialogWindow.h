#pragma once
#include <windows.h>

#include <string>

#include "ui/DialogHost.h"
#include "ui/win32/DialogWindow.h"

class CVELT_UpdateDlg;

// The update dialog's window (template 102) and its IDialogHost: routes the
// window's messages to the dialog's handlers and carries out their drawing
// decisions (bold coloured texts, the logo, the icon when minimised).
class CUpdateDialogWindow final : public CDialogWindow, public IDialogHost {
public:
    explicit CUpdateDialogWindow(HINSTANCE instance);
    ~CUpdateDialogWindow() override;

    // Runs the dialog modally with `dialog` handling its messages.
    INT_PTR Run(CVELT_UpdateDlg& dialog);

    // ---- IDialogHost ----
    void SetTitle(const std::string& text) override;
    void SetItemText(int id, const std::string& text) override;
    void EnableItem(int id, bool enable) override;
    void ShowItem(int id, bool show) override;
    int GetCheckedRadioButton(int firstId, int lastId) override;
    void CheckRadioButton(int firstId, int lastId, int checkId) override;
    int ShowMessageBox(const std::string& text, const char* caption, unsigned type) override;
    bool HasSystemMenu() override;
    void AppendSystemMenuSeparator() override;
    void AppendSystemMenuItem(unsigned id, const std::string& text) override;
    void EnableSystemMenuItem(unsigned id, bool enable) override;
    void PostToSelf(unsigned message) override;
    void PumpMessage() override;
    uintptr_t StartTimer(unsigned id, unsigned periodMs) override;
    void StopTimer(unsigned id) override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    void InvalidateAll() override;
    void UpdateNow() override;
    void SetBigIcon() override;
    void CreateBoldFont(int tenthsOfPoint, int weight, const std::string& face) override;
    WindowSize GetWindowSize() override;
    WindowSize GetScreenSize() override;
    void MoveWindowTo(int left, int top) override;
    void RunContactDialog() override;
    void EndDialog(int result) override;

private:
    INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    INT_PTR OnCommandMessage(WPARAM wParam);
    INT_PTR OnCtlColorMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void FollowFont(HWND control, bool bold);
    INT_PTR OnQueryEndSession();
    // Keeps the reason shown to a log-off or shutdown in step with the dialog's transfer.
    void FollowTransfer();
    void OnPaintMessage();
    void PaintLogo(HDC dc);

    CVELT_UpdateDlg* m_Dialog = nullptr;
    HICON m_AppIcon;
    HFONT m_BoldFont = nullptr;
    std::string m_AppName;
    int m_WaitCursorCount = 0;
    HCURSOR m_CursorBeforeWait = nullptr;
    bool m_BlockingShutdown = false;
};

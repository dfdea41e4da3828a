#pragma once
#include <windows.h>

#include <string>

#include "ui/AboutDlgHost.h"
#include "ui/CAboutDlg.h"
#include "ui/win32/DialogWindow.h"

// The contact dialog's window (template 100): its texts and link decisions are
// CAboutDlg's; this class drives the Rich Edit controls and the shell for it.
class CContactDialogWindow final : public CDialogWindow, public IAboutDlgHost, public ILinkOpener {
public:
    explicit CContactDialogWindow(HINSTANCE instance);

    // ---- IAboutDlgHost ----
    void SetCaption(const std::string& text) override;
    void SetItemText(int id, const std::string& text) override;
    WindowSize GetWindowSize() override;
    WindowSize GetScreenSize() override;
    void MoveWindowTo(int left, int top) override;
    void MakeLink(int id) override;
    std::string GetTextRange(int id, long first, long last) override;
    void FocusOkButton() override;

    // ---- ILinkOpener ----
    void OpenLink(const std::string& target) override;

private:
    INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    static bool IsLinkControl(int id);

    CAboutDlg m_About;
};

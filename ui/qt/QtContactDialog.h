#pragma once
#include "ui/AboutDlgHost.h"
#include "ui/CAboutDlg.h"
#include "ui/qt/DialogWindow.h"

// The contact dialog's window on Qt Widgets, built from the layout table. Link
// presses go to the dialog's link handler, which decides what to open.
class QtContactDialog final : public DialogWindow, public IAboutDlgHost {
public:
    explicit QtContactDialog(QWidget* parent = nullptr);

    // Routes link presses and focus to `dialog` (nullptr: nowhere).
    void Attach(CAboutDlg* dialog) { m_dialog = dialog; }

    // ---- IAboutDlgHost ----
    void SetCaption(const std::string& text) override;
    void SetItemText(int id, const std::string& text) override;
    WindowSize GetWindowSize() override;
    WindowSize GetScreenSize() override;
    void MoveWindowTo(int left, int top) override;
    void MakeLink(int id) override;
    std::string GetTextRange(int id, long first, long last) override;
    void FocusOkButton() override;

protected:
    void OnButton(int id) override;
    void OnEscape() override;
    void OnEnter() override;
    void OnCloseBox() override;
    void OnLinkPressed(LinkText& link) override;
    void OnLinkFocused() override;

private:
    CAboutDlg* m_dialog = nullptr;
};

// Opens "mailto:" and "http://" targets with the desktop's programs (xdg-open).
class DesktopLinkOpener final : public ILinkOpener {
public:
    void OpenLink(const std::string& target) override;
};

// Builds, initialises and runs one contact dialog modally; nothing outlives it.
void RunContactDialog(ILinkOpener& links, QWidget* parent = nullptr);

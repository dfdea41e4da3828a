/*
 * Carries a modal dialog from creation to destruction: RunModal passes the object to the static
 * procedure, which ties it to the window and forwards messages to HandleMessage. The window handle
 * is valid from WM_INITDIALOG until WM_NCDESTROY, and the helpers rely on it.
 */
#include "ui/win32/DialogWindow.h"

INT_PTR CDialogWindow::RunModal(HWND owner)
{
    return DialogBoxParamA(m_Instance, MAKEINTRESOURCEA(m_TemplateId), owner, &CDialogWindow::DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CDialogWindow::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    CDialogWindow* self;
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<CDialogWindow*>(lParam);
        SetWindowLongPtrA(window, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
        self->m_Window = window;
    } else {
        self = reinterpret_cast<CDialogWindow*>(GetWindowLongPtrA(window, DWLP_USER));
    }
    // Messages that arrive before WM_INITDIALOG (WM_SETFONT) get the default handling.
    if (!self)
        return FALSE;
    const INT_PTR result = self->HandleMessage(message, wParam, lParam);
    // The last message a window gets. The link is cut only after HandleMessage, which may still
    // need the window.
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrA(window, DWLP_USER, 0);
        self->m_Window = nullptr;
    }
    return result;
}

INT_PTR CDialogWindow::Answer(LRESULT result)
{
    // The stored value counts only if the dialog procedure then returns TRUE, so handlers should
    // return Answer's result unchanged.
    SetWindowLongPtrA(m_Window, DWLP_MSGRESULT, result);
    return TRUE;
}

SIZE CDialogWindow::OuterSize() const
{
    RECT r{};
    GetWindowRect(m_Window, &r);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

SIZE CDialogWindow::ScreenSize()
{
    return SIZE{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

void CDialogWindow::MoveTo(int left, int top)
{
    const SIZE size = OuterSize();
    MoveWindow(m_Window, left, top, size.cx, size.cy, TRUE);
}


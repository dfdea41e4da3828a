#pragma once
#include <windows.h>

#include <string>

// A modal dialog built from a template in the program's resources. One static
// dialog procedure finds the object (stored at WM_INITDIALOG, from the lParam of
// DialogBoxParamA) and hands every message to its virtual HandleMessage.
class CDialogWindow {
public:
    CDialogWindow(HINSTANCE instance, int templateId) : m_Instance(instance), m_TemplateId(templateId) {}
    virtual ~CDialogWindow() = default;
    CDialogWindow(const CDialogWindow&) = delete;
    CDialogWindow& operator=(const CDialogWindow&) = delete;

    // Runs the dialog modally; returns the EndDialog result, -1 when it could not be created.
    INT_PTR RunModal(HWND owner);
    HWND Window() const { return m_Window; }
    HINSTANCE Instance() const { return m_Instance; }

protected:
    // Returns what a dialog procedure returns: FALSE leaves the message to the default handling.
    virtual INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;

    // A handled message whose answer the dialog manager takes from DWLP_MSGRESULT.
    INT_PTR Answer(LRESULT result);
    HWND Item(int id) const { return GetDlgItem(m_Window, id); }
    void SetText(int id, const std::string& text) { SetDlgItemTextA(m_Window, id, text.c_str()); }
    // Centred across the primary screen, a quarter of the spare height from the top.
    SIZE OuterSize() const;
    static SIZE ScreenSize();
    void MoveTo(int left, int top);

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HINSTANCE m_Instance;
    int m_TemplateId;
    HWND m_Window = nullptr;
};

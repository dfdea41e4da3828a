#pragma once
#include <string>

#include "ui/DialogHost.h"

constexpr unsigned kMsgLButtonDown = 0x0201;  // WM_LBUTTONDOWN

// What the contact dialog needs of the window it runs in.
class IAboutDlgHost {
public:
    virtual ~IAboutDlgHost() = default;

    virtual void SetCaption(const std::string& text) = 0;
    virtual void SetItemText(int id, const std::string& text) = 0;
    virtual WindowSize GetWindowSize() = 0;  // outer size
    virtual WindowSize GetScreenSize() = 0;  // primary screen
    virtual void MoveWindowTo(int left, int top) = 0;  // size kept, repainted
    // Makes the whole current text of address control `id` one link whose mouse
    // events reach the dialog: select all, add link notices to the control's
    // event mask, apply the link character format (with an explicit colour).
    virtual void MakeLink(int id) = 0;
    // Text of the character range [first, last) of address control `id`.
    virtual std::string GetTextRange(int id, long first, long last) = 0;
    // Moves the keyboard focus to the OK button.
    virtual void FocusOkButton() = 0;
};

// Hands a "mailto:" or "http://" target to the desktop's mail program or
// browser; whether that worked is not reported.
class ILinkOpener {
public:
    virtual ~ILinkOpener() = default;
    virtual void OpenLink(const std::string& target) = 0;
};

/*
 * Connects the contact dialog's window to m_About in both directions. HandleMessage passes set-up,
 * link notices and link focus to m_About, which acts on the window through the host and link
 * opener interfaces implemented here. Link handling depends on MakeLink having switched on the
 * control's link notices; closing by OK or Escape is dealt with here alone.
 */
#include "ui/win32/ContactDialogWindow.h"

#include <richedit.h>
#include <shellapi.h>

#include <vector>

#include "ui/ControlIds.h"

namespace {
// The extended character format record the Rich Edit 2.0 control expects.
static_assert(sizeof(CHARFORMAT2A) == 84, "CHARFORMAT2A must be the 84-byte record");

constexpr COLORREF kLinkColour = RGB(0, 0, 255);
constexpr long kMaxLinkText = 1024;  // the addresses are far shorter
}  // namespace

// Both arguments are this same object, seen through its interfaces. It is still under construction
// here, so m_About's constructor must not call back into members that are not ready.
CContactDialogWindow::CContactDialogWindow(HINSTANCE instance)
    : CDialogWindow(instance, ids::kContactDialog), m_About(*this, *this)
{
}

bool CContactDialogWindow::IsLinkControl(int id)
{
    return id == ids::about::kWebLink || id == ids::about::kSalesLink || id == ids::about::kSupportLink;
}

INT_PTR CContactDialogWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        return m_About.OnInitDialog();
    case WM_NOTIFY: {
        const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
        // The code is checked before the cast below, since lParam points to an ENLINK only for
        // EN_LINK.
        if (header->code != EN_LINK || !IsLinkControl(static_cast<int>(header->idFrom)))
            return FALSE;
        const ENLINK* link = reinterpret_cast<const ENLINK*>(lParam);
        LinkNotice notice;
        notice.controlId = static_cast<int>(header->idFrom);
        notice.mouseMessage = link->msg;
        notice.first = link->chrg.cpMin;
        notice.last = link->chrg.cpMax;
        return Answer(m_About.OnLink(notice));
    }
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        if (HIWORD(wParam) == EN_SETFOCUS && IsLinkControl(id)) {
            m_About.OnLinkSetFocus();
            return TRUE;
        }
        // OK and Escape close the dialog.
        if (HIWORD(wParam) == BN_CLICKED && (id == IDOK || id == IDCANCEL)) {
            // The id becomes RunModal's result. The window is destroyed only after this procedure
            // has returned.
            EndDialog(Window(), id);
            return TRUE;
        }
        return FALSE;
    }
    default:
        return FALSE;
    }
}

void CContactDialogWindow::SetCaption(const std::string& text)
{
    SetWindowTextA(Window(), text.c_str());
}

void CContactDialogWindow::SetItemText(int id, const std::string& text)
{
    SetText(id, text);
}

WindowSize CContactDialogWindow::GetWindowSize()
{
    const SIZE size = OuterSize();
    return WindowSize{size.cx, size.cy};
}

WindowSize CContactDialogWindow::GetScreenSize()
{
    const SIZE size = ScreenSize();
    return WindowSize{size.cx, size.cy};
}

void CContactDialogWindow::MoveWindowTo(int left, int top)
{
    MoveTo(left, top);
}

// Formats the text that is in the control at the time of the call, so the text has to be set
// first.
void CContactDialogWindow::MakeLink(int id)
{
    HWND control = Item(id);
    CHARFORMAT2A format{};
    format.cbSize = sizeof format;
    format.dwMask = CFM_LINK | CFM_COLOR;
    format.dwEffects = CFE_LINK;  // no CFE_AUTOCOLOR: the colour below applies
    format.crTextColor = kLinkColour;
    SendMessageA(control, EM_SETSEL, 0, -1);
    // The old mask is read and extended, so notices already switched on stay on. Without ENM_LINK
    // the control sends no EN_LINK and clicks go unnoticed.
    const LRESULT mask = SendMessageA(control, EM_GETEVENTMASK, 0, 0);
    SendMessageA(control, EM_SETEVENTMASK, 0, mask | ENM_LINK);
    SendMessageA(control, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    // Selecting all scrolled a long address to its end; show it from its start.
    SendMessageA(control, EM_SETSEL, 0, 0);
}

std::string CContactDialogWindow::GetTextRange(int id, long first, long last)
{
    // The range comes from the control's own notice; still, never trust it to size a buffer.
    if (first < 0 || last <= first || last - first > kMaxLinkText)
        return std::string();
    // One place more than the range, for the terminating null: 5 to 12 is 7 characters in a buffer
    // of 8. A range of 1024 still passes the test above, 1025 gives an empty string.
    std::vector<char> buffer(static_cast<size_t>(last - first) + 1, '\0');
    TEXTRANGEA range{};
    range.chrg.cpMin = first;
    range.chrg.cpMax = last;
    range.lpstrText = buffer.data();
    const LRESULT copied = SendMessageA(Item(id), EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&range));
    if (copied <= 0)
        return std::string();
    // The reported count is held to the buffer less its null: with a buffer of 8, a count of 7 is
    // used as it is and 9 becomes 7.
    return std::string(buffer.data(), static_cast<size_t>(copied) < buffer.size() ? static_cast<size_t>(copied)
                                                                                   : buffer.size() - 1);
}

void CContactDialogWindow::FocusOkButton()
{
    // Unlike a plain SetFocus, this message also moves the default button's border. TRUE says that
    // wParam is a window handle.
    SendMessageA(Window(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(IDOK)), TRUE);
}

void CContactDialogWindow::OpenLink(const std::string& target)
{
    ShellExecuteA(nullptr, "open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

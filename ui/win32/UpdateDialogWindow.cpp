#include "ui/win32/UpdateDialogWindow.h"

#include "common/win32/ExecutableName.h"

#include "ui/CVELT_UpdateDlg.h"
#include "ui/ControlIds.h"
#include "ui/win32/ContactDialogWindow.h"

namespace {
constexpr COLORREF kLogoSurround = RGB(255, 255, 255);
constexpr const wchar_t kShutdownBlockReason[] = L"Firmware update in progress: do not switch off";
}

CUpdateDialogWindow::CUpdateDialogWindow(HINSTANCE instance)
    : CDialogWindow(instance, ids::kUpdateDialog),
      m_AppIcon(LoadIconA(instance, MAKEINTRESOURCEA(ids::kAppIcon))),
      m_AppName(ExecutableBaseName())
{
}

CUpdateDialogWindow::~CUpdateDialogWindow()
{
    if (m_BoldFont)
        DeleteObject(m_BoldFont);
}

INT_PTR CUpdateDialogWindow::Run(CVELT_UpdateDlg& dialog)
{
    m_Dialog = &dialog;
    const INT_PTR result = RunModal(nullptr);
    m_Dialog = nullptr;
    return result;
}

INT_PTR CUpdateDialogWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        return m_Dialog->OnInitDialog();
    case WM_COMMAND:
        return OnCommandMessage(wParam);
    case WM_TIMER:
        m_Dialog->OnTimer(static_cast<unsigned>(wParam));
        return TRUE;
    case WM_START_TRANSFER: {
        const INT_PTR answer = Answer(m_Dialog->OnAppMessage(message));
        FollowTransfer();  // the transfer, if one ran, is over
        return answer;
    }
    case WM_CANCEL_UPDATE:
        return Answer(m_Dialog->OnAppMessage(message));
    case WM_QUERYENDSESSION:
        return OnQueryEndSession();
    case WM_ENDSESSION:
        // The session ends after all: a waiting run is cancelled as by "Cancel Update"
        // and its page image deleted before the program is ended.
        if (wParam)
            m_Dialog->OnEndSession();
        return Answer(0);
    case WM_SYSCOMMAND:
        // FALSE hands move, minimise, close and the rest to the default handling.
        return m_Dialog->OnSysCommand(static_cast<unsigned>(wParam)) ? TRUE : FALSE;
    case WM_DESTROY:
        m_Dialog->OnDestroy();
        return FALSE;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSCROLLBAR:
        return OnCtlColorMessage(message, wParam, lParam);
    case WM_PAINT:
        OnPaintMessage();
        return TRUE;
    case WM_QUERYDRAGICON:
        return reinterpret_cast<INT_PTR>(m_AppIcon);
    case WM_SETCURSOR:
        if (m_WaitCursorCount > 0) {
            SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(32514)));  // IDC_WAIT
            return Answer(TRUE);
        }
        return FALSE;
    default:
        return FALSE;
    }
}

// A log-off or shutdown during a transfer would end the program while the Base is
// half-written: it is refused until the transfer's outcome is known.
INT_PTR CUpdateDialogWindow::OnQueryEndSession()
{
    FollowTransfer();
    return Answer(m_Dialog->TransferUnderWay() ? FALSE : TRUE);
}

void CUpdateDialogWindow::FollowTransfer()
{
    const bool transfer = m_Dialog != nullptr && m_Dialog->TransferUnderWay();
    if (transfer == m_BlockingShutdown)
        return;
    if (transfer)
        ShutdownBlockReasonCreate(Window(), kShutdownBlockReason);
    else
        ShutdownBlockReasonDestroy(Window());
    m_BlockingShutdown = transfer;
}

INT_PTR CUpdateDialogWindow::OnCommandMessage(WPARAM wParam)
{
    // Button clicks, Enter (IDOK), Escape and the close box (IDCANCEL) arrive
    // with notification code 0; other notifications are not commands.
    if (HIWORD(wParam) != BN_CLICKED)
        return FALSE;
    // Escape and the close box come as IDCANCEL, "Done"'s id, even while the
    // button is disabled; the dialog knows when that must do nothing.
    m_Dialog->OnCommand(LOWORD(wParam));
    return TRUE;
}

INT_PTR CUpdateDialogWindow::OnCtlColorMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    HWND control = reinterpret_cast<HWND>(lParam);
    const CVELT_UpdateDlg::CtlColor decision = m_Dialog->OnCtlColor(GetDlgCtrlID(control));
    FollowFont(control, decision.treated);
    if (!decision.treated)
        return FALSE;
    // The default set-up and brush first, so the dialog's own background shows
    // around and behind the coloured text.
    const LRESULT brush = DefWindowProcA(Window(), message, wParam, lParam);
    HDC dc = reinterpret_cast<HDC>(wParam);
    SetTextColor(dc, decision.textColour);
    if (m_BoldFont)
        SelectObject(dc, m_BoldFont);
    SetBkMode(dc, TRANSPARENT);
    return static_cast<INT_PTR>(brush);
}

// Some static controls select their own font after asking for their colours,
// so the font a treated control draws in is also made its own; the next paint
// shows it. A control that is no longer treated gets the dialog font back.
void CUpdateDialogWindow::FollowFont(HWND control, bool bold)
{
    if (!m_BoldFont)
        return;
    const HFONT current = reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0));
    if ((current == m_BoldFont) == bold)
        return;
    const HFONT wanted = bold ? m_BoldFont : reinterpret_cast<HFONT>(SendMessageA(Window(), WM_GETFONT, 0, 0));
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(wanted), FALSE);
    InvalidateRect(control, nullptr, TRUE);
}

void CUpdateDialogWindow::OnPaintMessage()
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(Window(), &paint);
    const bool minimised = IsIconic(Window()) != FALSE;
    switch (m_Dialog->OnPaint(minimised)) {
    case CVELT_UpdateDlg::PaintAction::Icon: {
        SendMessageA(Window(), WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        const int cx = GetSystemMetrics(SM_CXICON);
        const int cy = GetSystemMetrics(SM_CYICON);
        RECT client{};
        GetClientRect(Window(), &client);
        DrawIcon(dc, (client.right - cx + 1) / 2, (client.bottom - cy + 1) / 2, m_AppIcon);
        break;
    }
    case CVELT_UpdateDlg::PaintAction::Logo:
        PaintLogo(dc);
        break;
    case CVELT_UpdateDlg::PaintAction::Nothing:
        break;
    }
    EndPaint(Window(), &paint);
}

// The logo is loaded afresh for every paint; its white surround takes the
// dialog's background colour in this copy only.
void CUpdateDialogWindow::PaintLogo(HDC dc)
{
    HBITMAP bitmap = LoadBitmapA(Instance(), MAKEINTRESOURCEA(ids::kLogoBitmap));
    if (!bitmap)
        return;
    BITMAP info{};
    GetObjectA(bitmap, sizeof info, &info);
    const int width = info.bmWidth;
    const int height = info.bmHeight;

    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
    HBRUSH face = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    HGDIOBJ oldBrush = SelectObject(memory, face);
    const POINT corners[4] = {{0, 0}, {width - 1, 0}, {0, height - 1}, {width - 1, height - 1}};
    for (const POINT& corner : corners)
        ExtFloodFill(memory, corner.x, corner.y, kLogoSurround, FLOODFILLSURFACE);

    HWND frame = Item(ids::kLogoFrame);
    RECT place{};
    GetWindowRect(frame, &place);
    ShowWindow(frame, SW_HIDE);
    POINT topLeft{place.left, place.top};
    ScreenToClient(Window(), &topLeft);

    RealizePalette(dc);
    SetStretchBltMode(dc, HALFTONE);
    SetBrushOrgEx(dc, 0, 0, nullptr);
    StretchBlt(dc, topLeft.x, topLeft.y, width, width, memory, 0, 0, width, height, SRCCOPY);

    SelectObject(memory, oldBrush);
    SelectObject(memory, oldBitmap);
    DeleteObject(face);
    DeleteDC(memory);
    DeleteObject(bitmap);
}

// ---- IDialogHost ----

void CUpdateDialogWindow::SetTitle(const std::string& text)
{
    SetWindowTextA(Window(), text.c_str());
}

void CUpdateDialogWindow::SetItemText(int id, const std::string& text)
{
    SetText(id, text);
}

void CUpdateDialogWindow::EnableItem(int id, bool enable)
{
    EnableWindow(Item(id), enable ? TRUE : FALSE);
}

void CUpdateDialogWindow::ShowItem(int id, bool show)
{
    ShowWindow(Item(id), show ? SW_SHOW : SW_HIDE);
}

int CUpdateDialogWindow::GetCheckedRadioButton(int firstId, int lastId)
{
    for (int id = firstId; id <= lastId; ++id)
        if (IsDlgButtonChecked(Window(), id) == BST_CHECKED)
            return id;
    return 0;
}

void CUpdateDialogWindow::CheckRadioButton(int firstId, int lastId, int checkId)
{
    for (int id = firstId; id <= lastId; ++id)
        CheckDlgButton(Window(), id, id == checkId ? BST_CHECKED : BST_UNCHECKED);
}

int CUpdateDialogWindow::ShowMessageBox(const std::string& text, const char* caption, unsigned type)
{
    FollowTransfer();  // a transfer's result box comes once its outcome is known
    return MessageBoxA(Window(), text.c_str(), caption ? caption : m_AppName.c_str(), type);
}

bool CUpdateDialogWindow::HasSystemMenu()
{
    return GetSystemMenu(Window(), FALSE) != nullptr;
}

void CUpdateDialogWindow::AppendSystemMenuSeparator()
{
    if (HMENU menu = GetSystemMenu(Window(), FALSE))
        AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
}

void CUpdateDialogWindow::AppendSystemMenuItem(unsigned id, const std::string& text)
{
    if (HMENU menu = GetSystemMenu(Window(), FALSE))
        AppendMenuA(menu, MF_STRING, id, text.c_str());
}

void CUpdateDialogWindow::EnableSystemMenuItem(unsigned id, bool enable)
{
    if (HMENU menu = GetSystemMenu(Window(), FALSE))
        EnableMenuItem(menu, id, MF_BYCOMMAND | (enable ? MF_ENABLED : MF_GRAYED));
}

void CUpdateDialogWindow::PostToSelf(unsigned message)
{
    PostMessageA(Window(), message, 0, 0);
}

void CUpdateDialogWindow::PumpMessage()
{
    // Each page pumps once: the reason is up from the first page on, before any
    // log-off asks.
    FollowTransfer();
    MSG msg;
    const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0) {
        // WM_QUIT belongs to the modal loop outside: put it back for it.
        PostQuitMessage(static_cast<int>(msg.wParam));
        return;
    }
    if (got == -1)
        return;
    if (!IsDialogMessageA(Window(), &msg)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

uintptr_t CUpdateDialogWindow::StartTimer(unsigned id, unsigned periodMs)
{
    return SetTimer(Window(), id, periodMs, nullptr);
}

void CUpdateDialogWindow::StopTimer(unsigned id)
{
    KillTimer(Window(), id);
}

void CUpdateDialogWindow::BeginWaitCursor()
{
    HCURSOR previous = SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(32514)));  // IDC_WAIT
    if (m_WaitCursorCount++ == 0)
        m_CursorBeforeWait = previous;
}

void CUpdateDialogWindow::EndWaitCursor()
{
    if (m_WaitCursorCount == 0)
        return;
    if (--m_WaitCursorCount == 0)
        SetCursor(m_CursorBeforeWait ? m_CursorBeforeWait : LoadCursorA(nullptr, MAKEINTRESOURCEA(32512)));  // IDC_ARROW
}

void CUpdateDialogWindow::InvalidateAll()
{
    InvalidateRect(Window(), nullptr, FALSE);
}

void CUpdateDialogWindow::UpdateNow()
{
    UpdateWindow(Window());
}

void CUpdateDialogWindow::SetBigIcon()
{
    SendMessageA(Window(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_AppIcon));
}

void CUpdateDialogWindow::CreateBoldFont(int tenthsOfPoint, int weight, const std::string& face)
{
    LOGFONTA font{};
    HDC screen = GetDC(nullptr);
    font.lfHeight = -MulDiv(tenthsOfPoint, GetDeviceCaps(screen, LOGPIXELSY), 720);
    ReleaseDC(nullptr, screen);
    font.lfWeight = weight;
    font.lfCharSet = ANSI_CHARSET;
    lstrcpynA(font.lfFaceName, face.c_str(), LF_FACESIZE);
    if (m_BoldFont)
        DeleteObject(m_BoldFont);
    m_BoldFont = CreateFontIndirectA(&font);
}

WindowSize CUpdateDialogWindow::GetWindowSize()
{
    const SIZE size = OuterSize();
    return WindowSize{size.cx, size.cy};
}

WindowSize CUpdateDialogWindow::GetScreenSize()
{
    const SIZE size = ScreenSize();
    return WindowSize{size.cx, size.cy};
}

void CUpdateDialogWindow::MoveWindowTo(int left, int top)
{
    MoveTo(left, top);
}

void CUpdateDialogWindow::RunContactDialog()
{
    // Owned by the update dialog, which stays disabled while the contact dialog is open.
    CContactDialogWindow contact(Instance());
    contact.RunModal(Window());
}

void CUpdateDialogWindow::EndDialog(int result)
{
    ::EndDialog(Window(), result);
}

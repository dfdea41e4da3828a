#pragma once
#include <QFont>
#include <QPainter>
#include <QTimer>
#include <functional>

#include "ui/CVELT_UpdateDlg.h"
#include "ui/DialogHost.h"
#include "ui/qt/DialogWindow.h"

// The handlers of the update dialog that the window calls, in the order of its message map.
class IDialogEvents {
public:
    virtual ~IDialogEvents() = default;
    virtual int OnInitDialog() = 0;
    virtual void OnCommand(int id) = 0;
    virtual int OnAppMessage(unsigned message) = 0;
    virtual bool OnSysCommand(unsigned id) = 0;
    virtual void OnTimer(unsigned id) = 0;
    virtual void OnDestroy() = 0;
    virtual void OnEndSession() = 0;
    virtual bool FinishTransferFromPump() = 0;
    virtual CVELT_UpdateDlg::CtlColor OnCtlColor(int controlId) const = 0;
    virtual CVELT_UpdateDlg::PaintAction OnPaint(bool minimised) const = 0;
};

// Forwards the window's events to a dialog object with the update dialog's handlers.
// A harness may derive from it to watch one handler.
template <class Dialog>
class DialogEventsOf : public IDialogEvents {
public:
    explicit DialogEventsOf(Dialog& dialog) : m_dialog(dialog) {}
    int OnInitDialog() override { return m_dialog.OnInitDialog(); }
    void OnCommand(int id) override { m_dialog.OnCommand(id); }
    int OnAppMessage(unsigned message) override { return m_dialog.OnAppMessage(message); }
    bool OnSysCommand(unsigned id) override { return m_dialog.OnSysCommand(id); }
    void OnTimer(unsigned id) override { m_dialog.OnTimer(id); }
    void OnDestroy() override { m_dialog.OnDestroy(); }
    void OnEndSession() override { m_dialog.OnEndSession(); }
    bool FinishTransferFromPump() override { return m_dialog.FinishTransferFromPump(); }
    CVELT_UpdateDlg::CtlColor OnCtlColor(int controlId) const override { return m_dialog.OnCtlColor(controlId); }
    CVELT_UpdateDlg::PaintAction OnPaint(bool minimised) const override { return m_dialog.OnPaint(minimised); }

private:
    Dialog& m_dialog;
};

// The update dialog's window on Qt Widgets. It is built from the layout table,
// hands every native event to the dialog's handlers and carries out what they ask.
// Linux window managers own their window menus, so there is no system menu to extend:
// the contact dialog is reached through its button only.
class QtDialogHost final : public DialogWindow, public IDialogHost {
public:
    // Opens the contact dialog modally over `owner`; set by whoever builds the program.
    using ContactDialogRunner = std::function<void(QWidget& owner)>;

    explicit QtDialogHost(ContactDialogRunner runContactDialog = {});
    ~QtDialogHost() override;

    // The modal run: initialisation, show, the event loop until EndDialog, destruction.
    int RunModal(IDialogEvents& events);
    // Routes the window's events to `events` (nullptr: nowhere) without running the dialog.
    void Attach(IDialogEvents* events) { m_events = events; }
    // The program is being ended from outside (a termination signal): nobody may
    // be there to answer, so open boxes are closed and later ones not shown, and
    // the dialog ends itself through its handler.
    void EndOnRequest();
    // Called once the dialog has ended after the display went away, from inside
    // Qt's event handling: it reports and ends the process. Returning hands control
    // back to Qt, whose next event processing would end it with exit(1).
    void OnDisplayLost(std::function<void()> end) { m_displayLostEnd = std::move(end); }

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

    const QFont& BoldFont() const { return m_boldFont; }

protected:
    void OnButton(int id) override;
    void OnEscape() override;
    void OnEnter() override;
    void OnCloseBox() override;
    void BeforeStaticPaint(StaticText& label) override;

    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // False, after ending the dialog as a termination request does, once the
    // display has gone: Qt must not process events any more.
    bool DisplayThere();
    // Qt is about to end the process over the lost display: a run handler under
    // way cannot be waited for.
    void DisplayBrokeFatally();
    void EndAfterDisplayLoss();
    void PaintInvalid();
    void ApplyCtlColor(StaticText& label);
    void PaintLogo(QPainter& painter);

    ContactDialogRunner m_runContactDialog;
    IDialogEvents* m_events = nullptr;
    QWidget* m_logoCanvas = nullptr;
    QTimer m_timer;
    unsigned m_timerId = 0;
    QFont m_boldFont;
    bool m_haveBoldFont = false;
    int m_waitCursors = 0;
    bool m_ending = false;
    bool m_dialogEnded = false;
    bool m_displayLost = false;
    std::function<void()> m_displayLostEnd;
};

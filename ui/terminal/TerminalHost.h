#pragma once
#include <deque>
#include <map>
#include <string>

#include "ui/DialogHost.h"
#include "ui/terminal/RunTimer.h"

class CVELT_UpdateDlg;

// Where the update dialog's message boxes go in a terminal. Only the text and
// the caption: what a box means (the success, a failure) is the run's to tell,
// by its observer, never the box's look. Called on the run's own thread.
class ITerminalView {
public:
    virtual ~ITerminalView() = default;
    // A box the window would show; the terminal prints it and goes on as if OK was pressed.
    virtual void OnMessage(const std::string& text, const std::string& caption) = 0;
};

// The update dialog's host in a terminal: no window, one dialog per port. It keeps
// what the dialog asks to remember (the checked port button), queues posted
// messages for the run's loop, starts the run's timer, and hands the boxes to the
// view. The lines' texts are for people at a window: none of them is kept.
class TerminalHost final : public IDialogHost {
public:
    TerminalHost(ITerminalView& view, IRunTimer& timer) : m_View(view), m_Timer(timer) {}

    // The dialog that the posted messages go to.
    void Attach(CVELT_UpdateDlg& dialog) { m_Dialog = &dialog; }
    bool HasPosted() const { return !m_Posted.empty(); }
    // Runs the posted messages until none is left (they may post more).
    void RunPosted();

    void SetTitle(const std::string&) override {}
    void SetItemText(int, const std::string&) override {}
    void EnableItem(int, bool) override {}
    void ShowItem(int, bool) override {}
    int GetCheckedRadioButton(int firstId, int lastId) override;
    void CheckRadioButton(int firstId, int lastId, int checkId) override;
    int ShowMessageBox(const std::string& text, const char* caption, unsigned type) override;
    bool HasSystemMenu() override { return false; }
    void AppendSystemMenuSeparator() override {}
    void AppendSystemMenuItem(unsigned, const std::string&) override {}
    void EnableSystemMenuItem(unsigned, bool) override {}
    void PostToSelf(unsigned message) override { m_Posted.push_back(message); }
    void PumpMessage() override;
    uintptr_t StartTimer(unsigned id, unsigned periodMs) override;
    void StopTimer(unsigned) override {}
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    void InvalidateAll() override {}
    void UpdateNow() override {}
    void SetBigIcon() override {}
    void CreateBoldFont(int, int, const std::string&) override {}
    WindowSize GetWindowSize() override { return {}; }
    WindowSize GetScreenSize() override { return {}; }
    void MoveWindowTo(int, int) override {}
    void RunContactDialog() override {}
    void EndDialog(int) override {}

private:
    ITerminalView& m_View;
    IRunTimer& m_Timer;
    CVELT_UpdateDlg* m_Dialog = nullptr;
    std::deque<unsigned> m_Posted;
    int m_Checked = 0;
};

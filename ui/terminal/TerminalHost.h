#pragma once
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "ui/DialogHost.h"

// What the update dialog shows, as a terminal program needs it: the texts of the
// lines a user reads and every message box. Called on the run's own thread.
class ITerminalView {
public:
    virtual ~ITerminalView() = default;
    virtual void OnLineText(int id, const std::string& text) = 0;
    // A box the window would show; the terminal prints it and goes on as if OK was pressed.
    virtual void OnMessage(const std::string& text, const std::string& caption, unsigned type) = 0;
};

// The update dialog's host in a terminal: no window, one dialog per port. It keeps
// what the dialog asks to remember (texts, enabled and checked states), queues
// posted messages for the run's loop, and hands texts and boxes to the view.
class TerminalHost final : public IDialogHost {
public:
    explicit TerminalHost(ITerminalView& view) : m_View(view) {}

    // Dispatches one posted message to the dialog (set by the run's loop).
    std::function<void(unsigned message)> dispatch;
    // Told when the dialog starts its timer (set by the run's loop).
    std::function<void(unsigned periodMs)> onStartTimer;

    bool HasPosted() const { return !m_Posted.empty(); }
    // Runs the posted messages until none is left (they may post more).
    void RunPosted();
    bool IsEnabled(int id) const;

    void SetTitle(const std::string&) override {}
    void SetItemText(int id, const std::string& text) override;
    void EnableItem(int id, bool enable) override { m_Enabled[id] = enable; }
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
    std::deque<unsigned> m_Posted;
    std::map<int, std::string> m_Texts;
    std::map<int, bool> m_Enabled;
    int m_Checked = 0;
};

/*
 * Answers the dialog's host calls by making the same call, with the same arguments, on a wrapped
 * host and handing back any result. A derived host overrides just the calls it cares about and
 * reaches the window through the base version, as RecordingHost does for EnableItem and
 * ShowMessageBox. The reference to the wrapped host is the sole state, so one wrapper can stand on
 * another.
 */
#pragma once
#include "ui/DialogHost.h"

// A host that passes every call on to another one: the base of a host that
// stands between the dialog and its window to see or change a few calls.
class ForwardingDialogHost : public IDialogHost {
public:
    // Stores a reference only, so `inner` must outlive this object.
    explicit ForwardingDialogHost(IDialogHost& inner) : m_Inner(inner) {}

    void SetTitle(const std::string& text) override { m_Inner.SetTitle(text); }
    void SetItemText(int id, const std::string& text) override { m_Inner.SetItemText(id, text); }
    // An override must call this version by its qualified name, as RecordingHost does after its
    // flush; an unqualified call would recurse.
    void EnableItem(int id, bool enable) override { m_Inner.EnableItem(id, enable); }
    void ShowItem(int id, bool show) override { m_Inner.ShowItem(id, show); }
    int GetCheckedRadioButton(int firstId, int lastId) override { return m_Inner.GetCheckedRadioButton(firstId, lastId); }
    void CheckRadioButton(int firstId, int lastId, int checkId) override
    {
        m_Inner.CheckRadioButton(firstId, lastId, checkId);
    }
    int ShowMessageBox(const std::string& text, const char* caption, unsigned type) override
    {
        // Message boxes dispatch messages, so the dialog's handlers can run before this returns;
        // an override must not assume its state is unchanged afterwards.
        return m_Inner.ShowMessageBox(text, caption, type);
    }
    bool HasSystemMenu() override { return m_Inner.HasSystemMenu(); }
    void AppendSystemMenuSeparator() override { m_Inner.AppendSystemMenuSeparator(); }
    void AppendSystemMenuItem(unsigned id, const std::string& text) override { m_Inner.AppendSystemMenuItem(id, text); }
    void EnableSystemMenuItem(unsigned id, bool enable) override { m_Inner.EnableSystemMenuItem(id, enable); }
    void PostToSelf(unsigned message) override { m_Inner.PostToSelf(message); }
    void PumpMessage() override { m_Inner.PumpMessage(); }
    uintptr_t StartTimer(unsigned id, unsigned periodMs) override { return m_Inner.StartTimer(id, periodMs); }
    void StopTimer(unsigned id) override { m_Inner.StopTimer(id); }
    void BeginWaitCursor() override { m_Inner.BeginWaitCursor(); }
    void EndWaitCursor() override { m_Inner.EndWaitCursor(); }
    void InvalidateAll() override { m_Inner.InvalidateAll(); }
    void UpdateNow() override { m_Inner.UpdateNow(); }
    void SetBigIcon() override { m_Inner.SetBigIcon(); }
    void CreateBoldFont(int tenthsOfPoint, int weight, const std::string& face) override
    {
        m_Inner.CreateBoldFont(tenthsOfPoint, weight, face);
    }
    WindowSize GetWindowSize() override { return m_Inner.GetWindowSize(); }
    WindowSize GetScreenSize() override { return m_Inner.GetScreenSize(); }
    void MoveWindowTo(int left, int top) override { m_Inner.MoveWindowTo(left, top); }
    void RunContactDialog() override { m_Inner.RunContactDialog(); }
    void EndDialog(int result) override { m_Inner.EndDialog(result); }

private:
    // Not owned. Private, so derived hosts reach the wrapped host through the methods above.
    IDialogHost& m_Inner;
};

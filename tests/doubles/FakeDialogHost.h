#pragma once
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ui/DialogHost.h"

// In-memory dialog window: records every control change and message box, queues
// posted messages, and runs a scripted "modal loop" inside each message box.
class FakeDialogHost : public IDialogHost {
public:
    struct Control {
        std::string text;
        bool enabled = true;
        bool visible = true;
        bool checked = false;
    };
    struct Box {
        std::string text;
        std::string caption;  // the application's name when none was given
        bool ownCaption = true;
        unsigned type = 0;
    };

    std::string appName = "KV73Update";
    std::string title;
    std::map<int, Control> controls;
    std::vector<Box> boxes;
    std::deque<unsigned> posted;
    std::vector<std::pair<unsigned, std::string>> systemMenu;  // id 0 is a separator
    std::map<unsigned, bool> systemMenuEnabled;
    bool hasSystemMenu = true;
    int waitCursorDepth = 0;
    int waitCursorMax = 0;
    int invalidations = 0;
    int updates = 0;
    int contactDialogRuns = 0;
    int endDialogResult = -1;
    bool timerRunning = false;
    std::string boldFontFace;
    WindowSize windowSize{800, 600};
    WindowSize screenSize{1024, 768};
    int left = 0;
    int top = 0;
    // Called inside every message box, as its modal loop would run; may dispatch.
    std::function<void(const Box&)> onMessageBox;
    // Delivers one dequeued message; set by whoever owns the dialog under test.
    std::function<void(unsigned)> dispatch;

    Control& At(int id) { return controls[id]; }
    const std::string& Text(int id) { return controls[id].text; }

    // Delivers queued messages until none is left.
    void DispatchAll()
    {
        while (!posted.empty()) {
            const unsigned message = posted.front();
            posted.pop_front();
            if (dispatch)
                dispatch(message);
        }
    }

    void SetTitle(const std::string& text) override { title = text; }
    void SetItemText(int id, const std::string& text) override { controls[id].text = text; }
    void EnableItem(int id, bool enable) override { controls[id].enabled = enable; }
    void ShowItem(int id, bool show) override { controls[id].visible = show; }
    int GetCheckedRadioButton(int firstId, int lastId) override
    {
        for (int id = firstId; id <= lastId; ++id)
            if (controls[id].checked)
                return id;
        return 0;
    }
    void CheckRadioButton(int firstId, int lastId, int checkId) override
    {
        for (int id = firstId; id <= lastId; ++id)
            controls[id].checked = id == checkId;
    }
    int ShowMessageBox(const std::string& text, const char* caption, unsigned type) override
    {
        Box box{text, caption ? caption : appName, caption != nullptr, type};
        boxes.push_back(box);
        if (onMessageBox)
            onMessageBox(box);
        return 1;  // IDOK
    }
    bool HasSystemMenu() override { return hasSystemMenu; }
    void AppendSystemMenuSeparator() override { systemMenu.emplace_back(0, ""); }
    void AppendSystemMenuItem(unsigned id, const std::string& text) override
    {
        systemMenu.emplace_back(id, text);
        systemMenuEnabled[id] = true;
    }
    void EnableSystemMenuItem(unsigned id, bool enable) override { systemMenuEnabled[id] = enable; }
    void PostToSelf(unsigned message) override { posted.push_back(message); }
    void PumpMessage() override
    {
        if (posted.empty())
            return;
        const unsigned message = posted.front();
        posted.pop_front();
        if (dispatch)
            dispatch(message);
    }
    uintptr_t StartTimer(unsigned id, unsigned) override
    {
        timerRunning = true;
        return id;
    }
    void StopTimer(unsigned) override { timerRunning = false; }
    void BeginWaitCursor() override
    {
        ++waitCursorDepth;
        if (waitCursorDepth > waitCursorMax)
            waitCursorMax = waitCursorDepth;
    }
    void EndWaitCursor() override { --waitCursorDepth; }
    void InvalidateAll() override { ++invalidations; }
    void UpdateNow() override { ++updates; }
    void SetBigIcon() override {}
    void CreateBoldFont(int, int, const std::string& face) override { boldFontFace = face; }
    WindowSize GetWindowSize() override { return windowSize; }
    WindowSize GetScreenSize() override { return screenSize; }
    void MoveWindowTo(int l, int t) override
    {
        left = l;
        top = t;
    }
    void RunContactDialog() override { ++contactDialogRuns; }
    void EndDialog(int result) override { endDialogResult = result; }
};

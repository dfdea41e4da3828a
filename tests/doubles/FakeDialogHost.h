#pragma once
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ui/DialogHost.h"
#include "ui/DialogLayout.h"

// In-memory dialog window: records every control change and message box, queues
// posted messages, and runs a scripted "modal loop" inside each message box and
// each pumped message (see FakeMessageLoop for one that behaves like the real one).
class FakeDialogHost : public IDialogHost {
public:
    struct Control {
        std::string text;
        bool enabled = true;
        bool visible = true;
        bool checked = false;
        bool operator==(const Control& o) const
        {
            return text == o.text && enabled == o.enabled && visible == o.visible && checked == o.checked;
        }
    };
    struct Box {
        std::string text;
        std::string caption;  // the application's name when none was given
        bool ownCaption = true;
        unsigned type = 0;
        int waitCursorDepth = 0;  // depth while the box was up
    };
    struct Font {
        int tenthsOfPoint = 0;
        int weight = 0;
        std::string face;
    };

    std::string appName = "KV73Update";
    std::string title;
    std::map<int, Control> controls;
    std::vector<Box> boxes;
    std::deque<unsigned> posted;
    std::vector<std::string> calls;  // every call in order: "title", "text 1032", "font", "timer 10 500" ...

    // System menu: appended items in order (id 0 is a separator) and the enabled
    // state of every item by command id. A fresh window menu holds SC_CLOSE.
    bool hasSystemMenu = true;
    std::vector<std::pair<unsigned, std::string>> systemMenu;
    std::map<unsigned, bool> systemMenuEnabled{{0xF060u, true}};
    int menuCallsWithoutMenu = 0;  // menu calls made although HasSystemMenu() said no

    int waitCursorDepth = 0;
    int waitCursorMax = 0;
    int invalidations = 0;
    int updates = 0;
    int bigIconSets = 0;
    int contactDialogRuns = 0;
    int endDialogResult = -1;
    std::vector<Font> fonts;
    std::string boldFontFace;

    bool timerRunning = false;
    unsigned timerId = 0;
    unsigned timerPeriodMs = 0;
    uintptr_t startTimerResult = 1;  // what StartTimer answers (0: the timer could not be started)
    std::vector<unsigned> stoppedTimers;

    WindowSize windowSize{800, 600};
    WindowSize screenSize{1024, 768};
    int left = 0;
    int top = 0;

    // Called inside every message box, as its modal loop would run; may dispatch.
    std::function<void(const Box&)> onMessageBox;
    // Runs instead of the default PumpMessage when set.
    std::function<void()> onPump;
    // Called when a timer starts.
    std::function<void(unsigned id, unsigned periodMs)> onStartTimer;
    // Runs inside the modal contact dialog.
    std::function<void()> onContactDialog;
    // Delivers one dequeued message; set by whoever owns the dialog under test.
    std::function<void(unsigned)> dispatch;

    // Gives every addressed control its text from the template, as creating the window does.
    void LoadTemplate(const DialogTemplate& dialog)
    {
        for (size_t i = 0; i < dialog.controlCount; ++i)
            if (dialog.controls[i].id != -1)
                controls[dialog.controls[i].id].text = dialog.controls[i].text;
    }

    Control& At(int id) { return controls[id]; }
    const std::string& Text(int id) { return controls[id].text; }
    bool Enabled(int id) { return controls[id].enabled; }
    // False for an item that is grayed or not in the menu.
    bool MenuItemEnabled(unsigned id) const
    {
        auto it = systemMenuEnabled.find(id);
        return it != systemMenuEnabled.end() && it->second;
    }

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

    void SetTitle(const std::string& text) override
    {
        title = text;
        calls.push_back("title");
    }
    void SetItemText(int id, const std::string& text) override
    {
        controls[id].text = text;
        calls.push_back("text " + std::to_string(id));
    }
    void EnableItem(int id, bool enable) override
    {
        controls[id].enabled = enable;
        calls.push_back((enable ? "enable " : "disable ") + std::to_string(id));
    }
    void ShowItem(int id, bool show) override { controls[id].visible = show; }
    int GetCheckedRadioButton(int firstId, int lastId) override
    {
        for (int id = firstId; id <= lastId; ++id) {
            auto it = controls.find(id);
            if (it != controls.end() && it->second.checked)
                return id;
        }
        return 0;
    }
    void CheckRadioButton(int firstId, int lastId, int checkId) override
    {
        for (int id = firstId; id <= lastId; ++id)
            controls[id].checked = id == checkId;
    }
    int ShowMessageBox(const std::string& text, const char* caption, unsigned type) override
    {
        Box box{text, caption ? caption : appName, caption != nullptr, type, waitCursorDepth};
        boxes.push_back(box);
        calls.push_back("box");
        if (onMessageBox)
            onMessageBox(box);
        return 1;  // IDOK
    }
    bool HasSystemMenu() override { return hasSystemMenu; }
    void AppendSystemMenuSeparator() override
    {
        if (!hasSystemMenu)
            ++menuCallsWithoutMenu;
        systemMenu.emplace_back(0, "");
        calls.push_back("menu separator");
    }
    void AppendSystemMenuItem(unsigned id, const std::string& text) override
    {
        if (!hasSystemMenu)
            ++menuCallsWithoutMenu;
        systemMenu.emplace_back(id, text);
        systemMenuEnabled[id] = true;
        calls.push_back("menu item " + std::to_string(id));
    }
    void EnableSystemMenuItem(unsigned id, bool enable) override
    {
        if (!hasSystemMenu)
            ++menuCallsWithoutMenu;
        // Like EnableMenuItem: an id that is not in the menu changes nothing.
        auto it = systemMenuEnabled.find(id);
        if (it != systemMenuEnabled.end())
            it->second = enable;
        calls.push_back((enable ? "menu enable " : "menu gray ") + std::to_string(id));
    }
    void PostToSelf(unsigned message) override
    {
        posted.push_back(message);
        calls.push_back("post " + std::to_string(message));
    }
    void PumpMessage() override
    {
        if (onPump) {
            onPump();
            return;
        }
        if (posted.empty())
            return;
        const unsigned message = posted.front();
        posted.pop_front();
        if (dispatch)
            dispatch(message);
    }
    uintptr_t StartTimer(unsigned id, unsigned periodMs) override
    {
        calls.push_back("timer " + std::to_string(id) + " " + std::to_string(periodMs));
        if (startTimerResult == 0)
            return 0;
        timerRunning = true;
        timerId = id;
        timerPeriodMs = periodMs;
        if (onStartTimer)
            onStartTimer(id, periodMs);
        return startTimerResult;
    }
    void StopTimer(unsigned id) override
    {
        stoppedTimers.push_back(id);
        if (id == timerId)
            timerRunning = false;
    }
    void BeginWaitCursor() override
    {
        ++waitCursorDepth;
        if (waitCursorDepth > waitCursorMax)
            waitCursorMax = waitCursorDepth;
    }
    void EndWaitCursor() override { --waitCursorDepth; }
    void InvalidateAll() override { ++invalidations; }
    void UpdateNow() override { ++updates; }
    void SetBigIcon() override
    {
        ++bigIconSets;
        calls.push_back("icon");
    }
    void CreateBoldFont(int tenthsOfPoint, int weight, const std::string& face) override
    {
        fonts.push_back({tenthsOfPoint, weight, face});
        boldFontFace = face;
        calls.push_back("font");
    }
    WindowSize GetWindowSize() override { return windowSize; }
    WindowSize GetScreenSize() override { return screenSize; }
    void MoveWindowTo(int l, int t) override
    {
        left = l;
        top = t;
        calls.push_back("move");
    }
    void RunContactDialog() override
    {
        ++contactDialogRuns;
        calls.push_back("contact dialog");
        if (onContactDialog)
            onContactDialog();
    }
    void EndDialog(int result) override
    {
        endDialogResult = result;
        calls.push_back("end " + std::to_string(result));
    }
};

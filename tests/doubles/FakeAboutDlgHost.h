/*
 * Stands in for the contact dialog's window, so a test can run the dialog code without a screen
 * and then inspect what it did. Setters store the latest value and also log the call, which lets a
 * test check both the result and the order. Size queries answer from fields the test may change
 * beforehand, and focus moves are only counted, so their place in the order is not recorded.
 */
#pragma once
#include <map>
#include <string>
#include <vector>

#include "ui/AboutDlgHost.h"

// In-memory contact dialog window: records texts, links and focus moves.
class FakeAboutDlgHost : public IAboutDlgHost {
public:
    std::string caption;
    std::map<int, std::string> texts;
    std::vector<std::string> calls;  // every call in order, e.g. "text 1019", "link 1081", "move"
    std::vector<int> links;          // controls made links, in order
    int okFocusMoves = 0;
    WindowSize windowSize{480, 400};
    WindowSize screenSize{1024, 768};
    int left = 0;
    int top = 0;

    void SetCaption(const std::string& text) override
    {
        caption = text;
        calls.push_back("caption");
    }
    void SetItemText(int id, const std::string& text) override
    {
        texts[id] = text;
        calls.push_back("text " + std::to_string(id));
    }
    WindowSize GetWindowSize() override { return windowSize; }
    WindowSize GetScreenSize() override { return screenSize; }
    void MoveWindowTo(int l, int t) override
    {
        left = l;
        top = t;
        calls.push_back("move");
    }
    void MakeLink(int id) override
    {
        links.push_back(id);
        calls.push_back("link " + std::to_string(id));
    }
    // A negative last, or one past the end, means the end of the text: with "hello", (1, -1) gives
    // "ello" and (-2, 3) gives "hel". An empty or reversed range gives an empty string.
    std::string GetTextRange(int id, long first, long last) override
    {
        const std::string& text = texts[id];
        if (first < 0)
            first = 0;
        if (last < 0 || last > long(text.size()))
            last = long(text.size());
        return first >= last ? std::string() : text.substr(size_t(first), size_t(last - first));
    }
    void FocusOkButton() override { ++okFocusMoves; }
};

class RecordingLinkOpener : public ILinkOpener {
public:
    void OpenLink(const std::string& target) override { opened.push_back(target); }
    std::vector<std::string> opened;
};

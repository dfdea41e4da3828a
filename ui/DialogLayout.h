#pragma once
#include <cstddef>

// The one description of both dialogs' layout, in dialog units. The Windows
// templates are checked against it and the Qt front end builds its widgets from it.
enum class ControlKind {
    PushButton,
    DefPushButton,
    StaticLeft,
    StaticCenter,
    GroupBox,
    AutoRadioButton,
    BlackFrame,
    Icon,      // shows the application icon
    RichEdit,  // "RichEdit20A": read-only, horizontal auto-scroll, transparent, no border
};

enum ControlFlags : unsigned {
    kTabStop = 1u << 0,
    kGroup = 1u << 1,      // starts a group (ends the one before)
    kNoPrefix = 1u << 2,   // an ampersand shows as an ampersand
    kCenterV = 1u << 3,    // text centred vertically
};

struct ControlTemplate {
    int id;  // -1 for controls that are never addressed
    ControlKind kind;
    const char* text;
    int x, y, width, height;
    unsigned flags;
};

struct DialogTemplate {
    int id;
    int width, height;
    const char* fontFace;
    int fontPoints;
    bool minimiseBox;
    const ControlTemplate* controls;  // template order, which is also the tab order
    size_t controlCount;
};

extern const DialogTemplate kUpdateDialogLayout;   // template 102
extern const DialogTemplate kContactDialogLayout;  // template 100

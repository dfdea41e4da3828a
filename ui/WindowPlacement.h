#pragma once
#include "ui/DialogHost.h"

struct WindowPosition {
    int left = 0;
    int top = 0;
};

// Both dialogs open centred across the primary screen and a quarter of the
// spare height down from its top. Integer division truncates toward zero, so a
// window larger than the screen starts off its edge.
constexpr WindowPosition TopQuarterPosition(WindowSize window, WindowSize screen)
{
    return {(screen.width - window.width) / 2, (screen.height - window.height) / 4};
}

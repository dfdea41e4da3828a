#pragma once
#include <termios.h>

#include "serial/LineSettings.h"

// Turns the line settings into raw-mode termios flags on top of `tio` (as read
// from the device). False when the data bits cannot be expressed; `standardSpeed`
// false means the speed has no termios constant and must be set separately.
bool MakeTermios(const LineSettings& settings, termios& tio, bool& standardSpeed);

#pragma once
#include <termios.h>

#include "serial/LineSettings.h"

// Turns the line settings into raw-mode termios flags on top of `tio` (as read
// from the device). False when the data bits cannot be expressed; `standardSpeed`
// false means the speed has no termios constant and must be set separately.
bool MakeTermios(const LineSettings& settings, termios& tio, bool& standardSpeed);

// The other way: speed, data bits, parity and stop bits that `tio` holds, as a
// far end of the line (a pseudo-terminal's master) sees them. A speed without a
// line settings value reads as 0.
LineSettings FramingOf(const termios& tio);

// The termios constant of a speed, and back; false / 0 where there is none.
bool TermiosSpeed(uint32_t baud, speed_t& speed);
uint32_t BaudOf(speed_t speed);

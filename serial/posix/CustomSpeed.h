#pragma once
#include <cstdint>

// Sets a speed termios has no constant for (14400) through the kernel's termios2
// interface. Lives in its own file: the kernel's termios header cannot be
// included together with the C library's.
bool SetCustomSpeed(int fd, uint32_t baud);

#pragma once
#include <cstdint>

// The page image in the temporary directory: the firmware in whole pages, the
// last page filled up with 0xFF.
constexpr const char* kPageImageName = "Hex.tmp";

// The largest firmware file that can be sent, refused above it before the Base is
// told to restart. Neither the package nor the boot loader tells how much flash a
// Base has, so the limit is the program's own: the file's length is taken as a
// signed 32-bit number and the pages are counted in signed 32-bit counters
// (8,388,608 pages of 256 bytes at most). The pages' 32-bit offsets would reach
// further (16,777,216 pages), so the length is what binds. The firmware is
// streamed through the page image and the history's digest, so the limit is one
// of counting, not of memory.
constexpr int64_t kMaxFirmwareBytes = 0x7FFFFFFF;

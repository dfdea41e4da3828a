#pragma once
#include <cstdint>

// The page image in the temporary directory: the firmware in whole pages, the
// last page filled up with 0xFF.
constexpr const char* kPageImageName = "Hex.tmp";

// The largest firmware file that can be sent: its length is taken as a signed
// 32-bit number, and its pages are addressed by 32-bit offsets.
constexpr int64_t kMaxFirmwareBytes = 0x7FFFFFFF;

#pragma once

// The page image in the temporary directory: the firmware in whole pages, the
// last page filled up with 0xFF.
constexpr const char* kPageImageName = "Hex.tmp";
constexpr int kPageImageCopyBufferBytes = 512;  // a page is never larger

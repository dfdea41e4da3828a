#pragma once
#include <cstddef>
#include <string>

class IFile;

// The description file beside the program: line 1 the version text, line 2 the firmware file name.
constexpr const char* kDescriptionFileName = "Tarnel_KV73_Base.txt";

// What is kept of a line; the rest of a longer line is read past, unstored.
// A file name this long (plus the program directory) is longer than any path
// the platforms open, so a cut line 2 names no file that could be opened.
constexpr size_t kDescriptionLineKept = 4096;

struct DescriptionLines {
    std::string version;  // line 1, or empty
    std::string file;     // line 2, or empty
};

// Reads the file from where it stands as a text-mode stream does: a line ends
// at LF, a CR right before that LF goes with it, any other CR stays; the last
// line needs no LF. A line's text ends at its first NUL, as a C string shows
// it, so the name shown is the name opened; at most kDescriptionLineKept bytes
// of a line are kept. Line 2 is read only when line 1 was there; reading stops
// at the end of line 2.
DescriptionLines ReadDescriptionLines(IFile& file);

// The warning shown when the description file cannot be opened.
std::string DescriptionFileWarning(const std::string& path);

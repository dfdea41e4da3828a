#pragma once
#include <string>

// The description file beside the program: line 1 the version text, line 2 the firmware file name.
constexpr const char* kDescriptionFileName = "Tarnel_KV73_Base.txt";

struct DescriptionLines {
    std::string version;  // line 1, or empty
    std::string file;     // line 2, or empty
};

// Reads the text as a text-mode stream does: a line ends at LF, a CR right
// before that LF goes with it, any other CR stays. The last line needs no LF.
// Line 2 is read only when line 1 was there; further lines are ignored.
DescriptionLines ParseDescriptionText(const std::string& text);

// The warning shown when the description file cannot be opened.
std::string DescriptionFileWarning(const std::string& path);

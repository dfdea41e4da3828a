#pragma once
#include <string>

#include "common/Version.h"

// Names and numbers the program shows; one place for all of them.
namespace product {
constexpr const char* kDisplayName = "Tarnel KV7.3 Base";
constexpr const char* kCompany = "Halvex Systems";   // registry key and contact texts
constexpr const char* kVersion = KV73_VERSION_TEXT;
constexpr const char* kReleaseDate = "November 25, 2019";
constexpr const char* kSettingsSection = "Settings";
constexpr const char* kComPortEntry = "ComPort";

// Caption of every message box that reports a failed update.
constexpr const char* kFailureCaption = "Firmware Update Error";

// The update dialog's title, and the heading of the contact dialog.
inline std::string ProgramTitle()
{
    return std::string(kDisplayName) + " Firmware Update";
}

// The program's short name: the caption of the firmware file warnings.
inline std::string UpdateName()
{
    return std::string(kDisplayName) + " Update";
}

// The contact dialog's caption; the window menu's item that opens it begins with it too.
inline std::string AboutCaption()
{
    return "About " + UpdateName();
}
}  // namespace product

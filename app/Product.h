#pragma once
#include "app/Version.h"

// Names and numbers the program shows; one place for all of them.
namespace product {
constexpr const char* kDisplayName = "Tarnel KV7.3 Base";
constexpr const char* kCompany = "Halvex Systems";   // registry key and contact texts
constexpr const char* kVersion = KV73_VERSION_TEXT;
constexpr const char* kReleaseDate = "November 25, 2019";
constexpr const char* kSettingsSection = "Settings";
constexpr const char* kComPortEntry = "ComPort";
}  // namespace product

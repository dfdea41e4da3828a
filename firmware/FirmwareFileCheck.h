#pragma once
#include <string>

#include "firmware/FileSystem.h"

// "     (11-25-2019,  9:05:07 AM)": the time part of the firmware file line, on a
// 12-hour clock. `known` false: the local time could not be had (0-0-0, -1:-1:-1 AM).
std::string FormatFirmwareFileTime(bool known, const LocalTime& local);

// True when `name`, taken relative to the package folder, stays inside it: its ".."
// parts never climb above the folder. Both '/' and '\\' separate parts, as the
// description file may come from either system.
bool NameStaysInFolder(const std::string& name);

// The warning for a firmware file name that leads out of the package folder.
std::string OutsideFolderWarning(const std::string& name);

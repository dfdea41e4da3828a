#pragma once

// Texts of the update dialog's controls that more than one place writes.
namespace texts {
constexpr const char* kBeginUpdate = "Begin Update";    // button 1006 while no run waits
constexpr const char* kCancelUpdate = "Cancel Update";  // button 1006 while a run waits
constexpr const char* kFirmwareVersionLabel = "Firmware version  =  ";  // line 1009, before the version
}  // namespace texts

#pragma once
#include <string>

// Why a serial device could not be opened, in terms the user can act on. A
// driver that cannot tell says Unknown, and the user then sees no cause.
enum class OpenFailureKind {
    Unknown,
    NoPermission,  // the user may not use the device; `group` owns it
    InUse,         // another program holds the device
    NotSerial,     // the port names something that is not a serial device
    Missing,       // the device is not there; with no `device`, the port names none at all
};

struct OpenFailure {
    OpenFailureKind kind = OpenFailureKind::Unknown;
    std::string device;  // the device's path as the system names it
    std::string group;   // NoPermission: the group that owns the device, when known
};

inline bool operator==(const OpenFailure& a, const OpenFailure& b)
{
    return a.kind == b.kind && a.device == b.device && a.group == b.group;
}

// One line that tells the user what stopped the open and what to do about it;
// empty when the cause is unknown. The dialog and the terminal both print it.
std::string OpenFailureText(const OpenFailure& failure);

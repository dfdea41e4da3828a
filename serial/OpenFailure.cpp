/*
 * Turns a failed open into one line of advice for the user, chosen by the failure's kind and
 * worded with the device path and, where it helps, the owning group. It depends on nothing but its
 * argument.
 */
#include "serial/OpenFailure.h"

namespace {

std::string DeviceName(const OpenFailure& failure)
{
    return failure.device.empty() ? "The serial device" : failure.device;
}

}  // namespace

std::string OpenFailureText(const OpenFailure& failure)
{
    switch (failure.kind) {
    case OpenFailureKind::NoPermission:
        // Adding a user to the group root would hand out far more than the port.
        if (failure.group.empty() || failure.group == "root")
            return "No permission to use " + DeviceName(failure) + ". Ask your administrator for access to it.";
        return "No permission to use " + DeviceName(failure) + ". Join its group with: sudo usermod -aG " +
               failure.group + " $USER, then log out and in again.";
    case OpenFailureKind::InUse:
        return DeviceName(failure) + " is in use by another program. Close that program, then try again.";
    case OpenFailureKind::NotSerial:
        return DeviceName(failure) + " is not a serial port. Link this COM number to the Base's serial device.";
    case OpenFailureKind::Missing:
        // The raw field is tested here, because DeviceName would put its general wording in place
        // of an empty path and hide that the port names no device.
        if (failure.device.empty())
            return "No device is linked to this COM number any more. Press \"Refresh Serial Ports\".";
        return failure.device + " is not there. Plug the Base in, then press \"Refresh Serial Ports\".";
    case OpenFailureKind::Unknown:
        break;
    }
    // Unknown ends here, and the empty text tells the caller to show no cause.
    return {};
}

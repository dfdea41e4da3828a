#pragma once
#include <string>

#include "serial/OpenFailure.h"

// What an errno from opening, checking or locking `device` means to the user.
// For a refused permission the group that owns the device is looked up, since
// joining it is the usual way in.
OpenFailure OpenFailureFromErrno(int error, const std::string& device);

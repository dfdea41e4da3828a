#pragma once
#include <string>

#include "ui/MakerContact.h"

namespace boot_test {

// The fixed text every failure message of the transfer ends with, written out
// here so that a change to the product's own text shows.
inline std::string Advice()
{
    return std::string("\n\nFirmware update terminated.\n\n") +
           "If some of the firmware file was transferred, the firmware in the Tarnel KV7.3 Base may be corrupt.     \n\n" +
           "You should retry the firmware update procedure.\n\n" +
           "If you continue to have problems, contact Halvex Systems for support.\n" + "     " + maker::kOfficeHours +
           "\n" + "     " + maker::kPhone + "\n" + "     " + maker::kSupportEmail + "\n" + "     " +
           maker::kWebAddress + "\n" + "\n";
}

}  // namespace boot_test

#pragma once
#include <cstdint>
#include <string>

// COM numbers are a port's identity for the user on every system: the port
// buttons, the command line, the remembered setting and the port map all use them.
constexpr int kFirstComPort = 1;
constexpr int kLastComPort = 100;
constexpr int kNoPort = -1;

// The command-line port is kept in 8 bits; this value means none was given.
constexpr uint8_t kNoCommandLinePort = 255;
static_assert(kLastComPort < kNoCommandLinePort, "every COM number fits the command-line port");

// "COM7" for 7: the label of a port button and the name the port list gives.
inline std::string ComPortName(int port)
{
    return "COM" + std::to_string(port);
}

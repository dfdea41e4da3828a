#pragma once
#include <set>
#include <string>
#include <vector>

#include "ui/terminal/TerminalOptions.h"

// What parsing came to: go on, or stop at once with `exitCode` after printing `out`
// (help, version) or `err` (a usage error).
struct ParseResult {
    bool proceed = true;
    int exitCode = 0;
    std::string out;
    std::string err;
};

// The command line of every command. `programName` shows in the help's examples;
// `devicePaths` tells whether --port takes a device path on this system.
ParseResult ParseCommandLine(const std::vector<std::string>& arguments, const std::string& programName,
                             bool devicePaths, TerminalOptions& options);

// "COM7", "com7" or "7" (1 to 100), or a device path or usb:SERIAL when allowed; false with `error`.
bool ParsePortArgument(const std::string& text, bool devicePaths, PortArgument& port, std::string& error);

// Sets `parsed` to the usage error `why`, with the pointer to --help; returns false.
bool RefuseUsage(ParseResult& parsed, const std::string& why);

// The commands named on the command line: more than one is refused by the check
// of the command that rules it out.
using GivenCommands = std::set<Command>;

#pragma once
#include <CLI/CLI.hpp>

#include "ui/terminal/CommandLine.h"

// The commands that help set a computer up for updates: udev-rule and doctor.
void AddSetupCommands(CLI::App& app);
// False with `parsed` set to the usage error when they are misused.
bool CheckSetupOptions(const TerminalOptions& options, const GivenCommands& given, ParseResult& parsed);

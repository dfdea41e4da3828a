#pragma once
#include <CLI/CLI.hpp>

#include "ui/terminal/FlashOptions.h"

// The commands that help set a computer up for updates: udev-rule and doctor.
void AddSetupCommands(CLI::App& app, FlashOptions& options);
// False with `parsed` set to the usage error when they are misused.
bool CheckSetupOptions(const FlashOptions& options, ParseResult& parsed);

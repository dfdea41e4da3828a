#pragma once
#include <string>

// The running executable's file name without folder and extension ("KV73Update"):
// the application's name in message box captions and in the settings key.
// Empty when the system cannot tell.
std::string ExecutableBaseName();

// The running executable's folder with its final backslash, wherever it was
// started from; empty when the system cannot tell.
std::string ExecutableDir();

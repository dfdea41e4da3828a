#pragma once
#include <string>

// The running executable's file name without folder and extension ("KV73Update"):
// the application's name in message box captions and in the settings key.
// Empty when the system cannot tell.
std::string ExecutableBaseName();

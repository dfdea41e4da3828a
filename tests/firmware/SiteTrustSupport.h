#pragma once
#include <string>

// What the signature tests need of the system; one implementation per platform.

// Sets the environment variable `name` to `value` for this process; an empty value removes it.
void SetTestEnvironment(const std::string& name, const std::string& value);
// Makes a named pipe in the file system at `path`; false where the system has none.
bool MakeFifo(const std::string& path);

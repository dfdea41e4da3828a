#include "tests/firmware/SiteTrustSupport.h"

#include <stdlib.h>

void SetTestEnvironment(const std::string& name, const std::string& value)
{
    // An empty value removes the variable; the system's environment follows the C library's.
    _putenv_s(name.c_str(), value.c_str());
}

// Windows keeps its named pipes out of the file system (\\.\pipe\).
bool MakeFifo(const std::string&) { return false; }

/*
 * Changes the environment and makes named pipes through POSIX calls; only MakeFifo reports failure
 * to its caller.
 */
#include "tests/firmware/SiteTrustSupport.h"

#include <sys/stat.h>

#include <cstdlib>

void SetTestEnvironment(const std::string& name, const std::string& value)
{
    if (value.empty())
        unsetenv(name.c_str());
    else
        setenv(name.c_str(), value.c_str(), 1);
}

bool MakeFifo(const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; }

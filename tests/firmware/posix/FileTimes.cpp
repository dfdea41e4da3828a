/*
 * Gives a file a modification time stated in local time, through mktime and utimensat.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include "tests/firmware/FirmwareTestSupport.h"

bool SetLocalModificationTime(const std::string& path, const LocalTime& local)
{
    struct tm parts {};
    // struct tm counts years from 1900 and months from 0: 2019 and 11 become 119 and 10.
    parts.tm_year = local.year - 1900;
    parts.tm_mon = local.month - 1;
    parts.tm_mday = local.day;
    parts.tm_hour = local.hour;
    parts.tm_min = local.minute;
    parts.tm_sec = local.second;
    // Lets mktime decide whether daylight saving applies.
    parts.tm_isdst = -1;
    const time_t when = mktime(&parts);
    if (when == time_t(-1))
        return false;
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

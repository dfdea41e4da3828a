/*
 * Sets a file's last-write time from a local calendar time; any failing step, from an impossible
 * date to a missing file, gives false.
 */
#include <windows.h>

#include "tests/firmware/FirmwareTestSupport.h"

bool SetLocalModificationTime(const std::string& path, const LocalTime& local)
{
    SYSTEMTIME parts{};
    parts.wYear = WORD(local.year);
    parts.wMonth = WORD(local.month);
    parts.wDay = WORD(local.day);
    parts.wHour = WORD(local.hour);
    parts.wMinute = WORD(local.minute);
    parts.wSecond = WORD(local.second);
    FILETIME localTime{};
    FILETIME utc{};
    if (!SystemTimeToFileTime(&parts, &localTime) || !LocalFileTimeToFileTime(&localTime, &utc))
        return false;
    // OPEN_EXISTING makes a missing file a failure instead of creating one, and
    // FILE_WRITE_ATTRIBUTES is all the access SetFileTime needs.
    const HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool done = SetFileTime(file, nullptr, nullptr, &utc) != 0;
    CloseHandle(file);
    return done;
}

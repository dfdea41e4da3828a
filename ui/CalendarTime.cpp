#include "ui/CalendarTime.h"

#include <chrono>
#include <cstdio>

int64_t SystemUtcMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string UtcIso8601Ms(int64_t ms, bool withMilliseconds)
{
    // Whole days since 1970 to the civil date (the proleptic Gregorian calendar's
    // 400-year cycles, counted from 1 March so that the leap day ends a year), as
    // gmtime would give it without its platform variants.
    const int64_t days = (ms >= 0 ? ms : ms - 86399999) / 86400000;
    const int clock = int(ms - days * 86400000);
    const int64_t shifted = days + 719468;
    const int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const int64_t dayOfEra = shifted - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
    const int64_t month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d", static_cast<long long>(year), int(month),
                  int(day), clock / 3600000, clock / 60000 % 60, clock / 1000 % 60);
    std::string result = text;
    if (withMilliseconds) {
        std::snprintf(text, sizeof text, ".%03d", clock % 1000);
        result += text;
    }
    return result + "Z";
}

std::string UtcIso8601(int64_t secondsSinceEpoch)
{
    return UtcIso8601Ms(secondsSinceEpoch * 1000, false);
}

std::string UtcNowIso8601()
{
    return UtcIso8601(SystemUtcMs() / 1000);
}

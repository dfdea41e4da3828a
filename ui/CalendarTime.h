#pragma once
#include <cstdint>
#include <string>

// The times the history and the terminal's JSON lines write, in one place for both.

// Now, in ms since 1970 UTC: the time the JSON lines carry, and the history's.
int64_t SystemUtcMs();

// The time now as ISO 8601 in UTC, to the second: "2026-12-16T17:31:02Z".
std::string UtcNowIso8601();
// `secondsSinceEpoch` as above (for tests).
std::string UtcIso8601(int64_t secondsSinceEpoch);
// `ms` since 1970 UTC, with ".123" before the "Z" when `withMilliseconds`.
std::string UtcIso8601Ms(int64_t ms, bool withMilliseconds);

// UTC wall-clock formatting for the library's `lastPlayed` stamps.
#pragma once

#include <chrono>
#include <string>

namespace orrimba::util {

// "YYYY-MM-DDTHH:MM:SS.mmmZ": exactly 24 characters for years 0000 to 9999. Milliseconds are
// truncated towards the past (never rounded up), so a stamp never names a moment that has not
// happened yet.
std::string format_rfc3339_utc_millis(std::chrono::system_clock::time_point time);

}  // namespace orrimba::util

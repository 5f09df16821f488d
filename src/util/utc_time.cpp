#include "util/utc_time.hpp"

#include <cstdio>

namespace orrimba::util {

std::string format_rfc3339_utc_millis(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // floor (not duration_cast) so that times before 1970 still land in the right millisecond.
    const auto millis = floor<milliseconds>(time);
    const auto day = floor<days>(millis);
    const year_month_day date{day};
    const hh_mm_ss clock{millis - day};

    char buffer[32];
    const int length = std::snprintf(
        buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
        static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return std::string(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
}

}  // namespace orrimba::util

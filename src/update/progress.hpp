// What the progress window of an update download shows, and how often it
// changes: plain arithmetic on the byte counts, so that each desktop's window
// only draws it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"

namespace orrimba::update {

inline constexpr std::string_view progress_title = config::product_name;
inline constexpr std::string_view downloading_message = "กำลังดาวน์โหลดอัปเดต…";
inline constexpr std::string_view verifying_message = "กำลังตรวจสอบอัปเดต…";
inline constexpr std::string_view cancel_button = "ยกเลิก";

// How far a download has come. `total` is the announced Content-Length, when
// the server sent one.
struct DownloadProgress {
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
};

// The share received, 0 to 1; none when the size is unknown (the window then
// shows a moving bar). More than announced counts as all of it.
std::optional<double> progress_share(const DownloadProgress& progress);

// "12.4 / 85.0 MB", or "12.4 MB" when the size is unknown: megabytes of
// 1,000,000 bytes, rounded to a tenth.
std::string progress_amount_text(const DownloadProgress& progress);

// Lets a progress report through at most once per `interval`, and always the
// first and the one that completes an announced size, so the window neither
// floods its main thread nor stops short of the end.
class ProgressThrottle {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration default_interval = std::chrono::milliseconds(250);

    explicit ProgressThrottle(Clock::duration interval = default_interval) : interval_(interval) {}

    bool should_report(const DownloadProgress& progress, Clock::time_point now);

private:
    Clock::duration interval_;
    std::optional<Clock::time_point> last_;
};

}  // namespace orrimba::update

/*
 * Turns byte counts into a bar share and a text, and thins out how often they are reported; only
 * ProgressThrottle keeps state, the time of the last report let through.
 */
#include "update/progress.hpp"

#include <algorithm>

namespace orrimba::update {

namespace {

constexpr std::uint64_t bytes_per_tenth_megabyte = 100'000;

// 12,350,000 bytes are 123 tenths with 50,000 left over, which rounds up to "12.4".
std::string megabytes(std::uint64_t bytes) {
    // Rounded half up in integers: no floating-point text to depend on a locale.
    const std::uint64_t tenths = bytes / bytes_per_tenth_megabyte +
                                 (bytes % bytes_per_tenth_megabyte >= bytes_per_tenth_megabyte / 2);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

}  // namespace

std::optional<double> progress_share(const DownloadProgress& progress) {
    // A total of zero has no share, which also avoids dividing by zero.
    if (!progress.total || *progress.total == 0) return std::nullopt;
    const std::uint64_t received = std::min(progress.received, *progress.total);
    return static_cast<double>(received) / static_cast<double>(*progress.total);
}

std::string progress_amount_text(const DownloadProgress& progress) {
    if (!progress.total) return megabytes(progress.received) + " MB";
    return megabytes(progress.received) + " / " + megabytes(*progress.total) + " MB";
}

bool ProgressThrottle::should_report(const DownloadProgress& progress, Clock::time_point now) {
    const bool complete = progress.total && progress.received >= *progress.total;
    // A refused report leaves last_ alone, so frequent calls cannot keep pushing the next one
    // back.
    if (last_ && now - *last_ < interval_ && !complete) return false;
    last_ = now;
    return true;
}

}  // namespace orrimba::update

// What a window does when the process that runs its pages ends unexpectedly:
// it loads its page again, a bounded number of times, then shows a notice
// instead of looping on a page that keeps bringing the engine down.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/app.hpp"

namespace orrimba::web_view {

// At most this many reloads per window within the period; the next crash in
// it ends on the notice.
inline constexpr std::size_t max_crash_reloads = 3;
inline constexpr std::chrono::seconds crash_reload_period{60};

inline constexpr std::string_view crash_notice_message =
    "\u0e2b\u0e19\u0e49\u0e32\u0e19\u0e35\u0e49\u0e2b\u0e22\u0e38\u0e14\u0e17\u0e33\u0e07\u0e32"
    "\u0e19"
    "\u0e2b\u0e25\u0e32\u0e22\u0e04\u0e23\u0e31\u0e49\u0e07\u0e15\u0e34\u0e14\u0e15\u0e48\u0e2d"
    "\u0e01"
    "\u0e31\u0e19 "
    "\u0e1b\u0e34\u0e14\u0e2b\u0e19\u0e49\u0e32\u0e15\u0e48\u0e32\u0e07\u0e19\u0e35\u0e49"
    "\u0e41\u0e25\u0e49\u0e27\u0e40\u0e1b\u0e34\u0e14\u0e43\u0e2b\u0e21\u0e48\u0e2d\u0e35\u0e01"
    "\u0e04"
    "\u0e23\u0e31\u0e49\u0e07";  // "This page stopped working several times in a row. Close this
                                 // window and open it again."

// Crashes per window label, kept for the life of the process.
class WebProcessCrashes {
public:
    using Clock = std::chrono::steady_clock;
    using ClockSource = std::function<Clock::time_point()>;

    WebProcessCrashes();
    explicit WebProcessCrashes(ClockSource clock);  // for tests

    // Records a crash of `label`'s pages; true while the window may load its
    // page again (fewer than max_crash_reloads reloads in the last period).
    bool may_reload(std::string_view label);

private:
    ClockSource clock_;
    std::mutex mutex_;
    std::map<std::string, std::vector<Clock::time_point>, std::less<>> reloads_;  // guarded
};

// The page a window loads again: the page it showed when that is one its
// navigation policy admits (other than about:blank), else the shop origin.
std::string page_after_crash(ports::WindowKind kind, const std::optional<std::string>& current,
                             std::string_view shop_origin);

// The web-view hook. Main thread.
void recover_from_crash(context::App& app, ports::Window& window, ports::WindowKind kind);

}  // namespace orrimba::web_view

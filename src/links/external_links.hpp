// Outside links: the throttle on outside opens, open outside link and the
// `open_external` host command. Only https addresses with a host ever leave
// the launcher for the system browser this way.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "context/app.hpp"
#include "links/navigation_rules.hpp"
#include "util/expected.hpp"

namespace orrimba::url {
struct Url;
}

namespace orrimba::links {

// Throttle keys: every open through open outside link (the `open_external`
// command and the main window's new-window requests share it), and browser
// sign-ins started by intercepting the shop's sign-in page.
inline constexpr std::string_view throttle_key_main = "main";
inline constexpr std::string_view throttle_key_login = "login";

// Minimum time between two allowed opens under one key, measured from the
// last allowed one.
inline constexpr std::chrono::seconds throttle_interval{2};

// Errors of `open_external`, in the order they are checked (after the
// bridge's argument error and "forbidden").
inline constexpr std::string_view error_bad_url = "bad url";
inline constexpr std::string_view error_only_https = "only https urls can be opened";
inline constexpr std::string_view error_too_many_requests = "too many requests";
inline constexpr std::string_view error_url_too_long = "url too long";

// The longest address handed to the system browser, in bytes of its text. The
// browser gets it on a command line: Windows bounds a whole command line at
// 32767 characters (browser path and options included), Linux one argument at
// 128 KiB. A longer one would be "opened" with nothing to show for it.
inline constexpr std::size_t max_browser_url_bytes = 32000;

// The key under which a window's refused navigations that no user action
// stands behind are throttled (a page's script can start them in a loop);
// one of the user's own clicks always opens.
std::string scripted_navigation_key(std::string_view window_label);

class ExternalOpens {
public:
    using Clock = std::chrono::steady_clock;
    using ClockSource = std::function<Clock::time_point()>;

    ExternalOpens();
    explicit ExternalOpens(ClockSource clock);  // for tests

    // Allowed when `key` has no allowed open yet or its last one was 2 s ago
    // or more; the allowed open is recorded. A refusal (including a clock
    // reading before the recorded one) changes nothing, so refused attempts
    // never push the next allowed moment out.
    bool throttle_check(std::string_view key);

private:
    ClockSource clock_;
    std::mutex mutex_;
    std::map<std::string, Clock::time_point, std::less<>> last_allowed_;  // guarded by mutex_
};

enum class OpenOutcome { opened, refused };

// Hands `u` to the system browser when it is an https URL with a host, no
// longer than max_browser_url_bytes, and the throttle allows the key "main". A failure of the browser itself is
// dropped: the open still counts.
OpenOutcome open_outside_link(context::App& app, const url::Url& u);

// The `open_external` command, after the bridge has decoded "url" and run
// the caller check.
expected<void, std::string> open_external(context::App& app, std::string_view url_text);

}  // namespace orrimba::links

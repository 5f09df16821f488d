#include "links/external_links.hpp"

#include "url/url.hpp"

namespace orrimba::links {

ExternalOpens::ExternalOpens() : ExternalOpens(&Clock::now) {}

ExternalOpens::ExternalOpens(ClockSource clock) : clock_(std::move(clock)) {}

bool ExternalOpens::throttle_check(std::string_view key) {
    std::lock_guard lock(mutex_);
    Clock::time_point now = clock_();
    auto it = last_allowed_.find(key);
    if (it == last_allowed_.end()) {
        last_allowed_.emplace(std::string(key), now);
        return true;
    }
    // A clock that went backwards refuses rather than opening a new window
    // of allowance.
    if (now < it->second || now - it->second < throttle_interval) return false;
    it->second = now;
    return true;
}

std::string scripted_navigation_key(std::string_view window_label) {
    return "navigation:" + std::string(window_label);
}

OpenOutcome open_outside_link(context::App& app, const url::Url& u) {
    if (!is_https_with_host(u) || u.href().size() > max_browser_url_bytes) {
        return OpenOutcome::refused;
    }
    if (!app.state.get<ExternalOpens>().throttle_check(throttle_key_main)) {
        return OpenOutcome::refused;
    }
    // The browser's own failure is not reported to anyone.
    [[maybe_unused]] auto opened = app.desktop.open_in_browser(u.href());
    return OpenOutcome::opened;
}

expected<void, std::string> open_external(context::App& app, std::string_view url_text) {
    auto u = url::parse(url_text);
    if (!u) return unexpected(std::string(error_bad_url));
    if (!is_https_with_host(*u)) return unexpected(std::string(error_only_https));
    if (u->href().size() > max_browser_url_bytes) return unexpected(std::string(error_url_too_long));
    // The https test has passed, so a refusal here is the throttle's.
    if (open_outside_link(app, *u) == OpenOutcome::refused) {
        return unexpected(std::string(error_too_many_requests));
    }
    return {};
}

}  // namespace orrimba::links

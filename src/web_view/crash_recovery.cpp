#include "web_view/crash_recovery.hpp"

#include <algorithm>

#include "config/config.hpp"
#include "links/navigation_rules.hpp"
#include "url/url.hpp"

namespace orrimba::web_view {

WebProcessCrashes::WebProcessCrashes() : WebProcessCrashes(&Clock::now) {}

WebProcessCrashes::WebProcessCrashes(ClockSource clock) : clock_(std::move(clock)) {}

bool WebProcessCrashes::may_reload(std::string_view label) {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = clock_();
    auto it = reloads_.find(label);
    if (it == reloads_.end())
        it = reloads_.emplace(std::string(label), std::vector<Clock::time_point>{}).first;
    auto& times = it->second;
    std::erase_if(times,
                  [&](Clock::time_point t) { return now - t >= crash_reload_period || t > now; });
    if (times.size() >= max_crash_reloads) return false;
    times.push_back(now);
    return true;
}

std::string page_after_crash(ports::WindowKind kind, const std::optional<std::string>& current,
                             std::string_view shop_origin) {
    if (current) {
        if (auto u = url::parse(*current);
            u && !links::is_blank_page(*u) &&
            links::navigation_verdict(kind, *u) == links::NavigationVerdict::perform) {
            return u->href();
        }
    }
    return std::string(shop_origin);
}

void recover_from_crash(context::App& app, ports::Window& window, ports::WindowKind kind) {
    if (app.state.get<WebProcessCrashes>().may_reload(window.label())) {
        (void)window.navigate(page_after_crash(kind, window.current_url(), app.config.shop_origin));
        return;
    }
    (void)window.show_notice(config::product_name, crash_notice_message);
}

}  // namespace orrimba::web_view

#include "web_view/setup.hpp"

#include <mutex>

#include "links/navigation_policy.hpp"
#include "offline/offline_page.hpp"
#include "url/url.hpp"
#include "web_view/crash_recovery.hpp"

namespace orrimba::web_view {

namespace {

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The main window's fallback when the shop cannot be reached at all. Game
// windows keep the engine's error page.
ports::LoadFailure show_offline_page_on_connectivity_failure(ports::Window& window, int status) {
    if (offline::after_failed_navigation(static_cast<offline::WebErrorStatus>(status)) !=
        offline::FailedNavigation::show_offline_page) {
        return ports::LoadFailure::engine_error_page;
    }
    if (!url::parse(offline::page_address)) return ports::LoadFailure::engine_error_page;
    if (!window.navigate(offline::page_address)) return ports::LoadFailure::engine_error_page;
    return ports::LoadFailure::replaced;
}

}  // namespace

std::string user_agent_major(const std::optional<std::string>& runtime_version) {
    if (!runtime_version) return std::string(user_agent_fallback_major);
    std::string_view text = *runtime_version;
    while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
    std::string_view major = text.substr(0, text.find('.'));
    bool digits_only = !major.empty() && major.size() <= 4;
    for (char c : major) digits_only = digits_only && c >= '0' && c <= '9';
    return digits_only ? std::string(major) : std::string(user_agent_fallback_major);
}

std::string user_agent_for_major(std::string_view major) {
    std::string m(major);
    return "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
           "Chrome/" +
           m + ".0.0.0 Safari/537.36 Edg/" + m + ".0.0.0 OrrimbaApp/1";
}

const std::string& launcher_user_agent(context::App& app) {
    static std::once_flag once;
    static std::string user_agent;
    std::call_once(once, [&] {
        user_agent = user_agent_for_major(user_agent_major(app.desktop.web_runtime_version()));
    });
    return user_agent;
}

ports::WindowOptions common_window_options(context::App& app, ports::WindowKind kind) {
    ports::WindowOptions options;
    options.kind = kind;
    options.user_agent = launcher_user_agent(app);
    return options;
}

ports::WebViewHooks common_web_view_hooks(context::App& app, ports::WindowKind kind) {
    ports::WebViewHooks hooks;
    hooks.decide_navigation = [&app, kind](ports::Window& window, const url::Url& target,
                                           bool user_action) {
        return links::decide_navigation(app, kind, target, {user_action, window.label()});
    };
    hooks.on_web_process_ended = [&app, kind](ports::Window& window) {
        recover_from_crash(app, window, kind);
    };
    // New windows are always refused by the shell; the main window also hands
    // a user's outside link to the system browser.
    if (kind == ports::WindowKind::main) {
        hooks.on_new_window = [&app](std::string_view target, bool user_initiated) {
            links::forward_new_window(app, target, user_initiated);
        };
        hooks.on_load_failed = show_offline_page_on_connectivity_failure;
    }
    return hooks;
}

}  // namespace orrimba::web_view

#include "shell/main_window.hpp"

#include "links/navigation_policy.hpp"
#include "offline/offline_page.hpp"
#include "shell/crash_recovery.hpp"
#include "url/url.hpp"
#include "window_state/remembered_geometry.hpp"

namespace orrimba::shell {

namespace {

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The main window's fallback when the shop cannot be reached at all. Game
// windows keep the engine's error page.
platform::LoadFailure show_offline_page_on_connectivity_failure(platform::Window& window,
                                                                int status) {
    if (offline::after_failed_navigation(static_cast<offline::WebErrorStatus>(status)) !=
        offline::FailedNavigation::show_offline_page) {
        return platform::LoadFailure::engine_error_page;
    }
    if (!url::parse(offline::page_address)) return platform::LoadFailure::engine_error_page;
    if (!window.navigate(offline::page_address)) return platform::LoadFailure::engine_error_page;
    return platform::LoadFailure::replaced;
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

platform::WindowOptions common_window_options(context::App& app, platform::WindowKind kind) {
    platform::WindowOptions options;
    options.kind = kind;
    options.user_agent = launcher_user_agent(app);
    return options;
}

platform::WebViewHooks common_web_view_hooks(context::App& app, platform::WindowKind kind) {
    platform::WebViewHooks hooks;
    hooks.decide_navigation = [&app, kind](platform::Window& window, const url::Url& target,
                                           bool user_action) {
        return links::decide_navigation(app, kind, target, {user_action, window.label()});
    };
    hooks.on_web_process_ended = [&app, kind](platform::Window& window) {
        recover_from_crash(app, window, kind);
    };
    // New windows are always refused by the shell; the main window also hands
    // a user's outside link to the system browser.
    if (kind == platform::WindowKind::main) {
        hooks.on_new_window = [&app](std::string_view target, bool user_initiated) {
            links::forward_new_window(app, target, user_initiated);
        };
        hooks.on_load_failed = show_offline_page_on_connectivity_failure;
    }
    return hooks;
}

expected<std::shared_ptr<platform::Window>, platform::Error> create_main_window(context::App& app,
                                                                                std::string url) {
    if (!url::parse(links::blank_page)) util::fatal("static url");
    platform::WindowOptions options = common_window_options(app, platform::WindowKind::main);
    options.label = config::main_window_label;
    options.first_url = links::blank_page;
    options.title = config::product_name;
    options.width = config::main_window_size.width;
    options.height = config::main_window_size.height;
    options.min_width = config::main_window_min_size.width;
    options.min_height = config::main_window_min_size.height;

    // Built hidden, so that it appears where it is remembered.
    options.visibility = platform::WindowVisibility::hidden;

    platform::WebViewHooks hooks = common_web_view_hooks(app, options.kind);
    auto* geometry = app.state.try_get<window_state::RememberedGeometry>();
    if (geometry) {
        hooks.on_window_event = [geometry](platform::Window& w, const platform::WindowEvent& e) {
            geometry->on_window_event(w, e);
        };
    }
    auto window = app.desktop.build_window(options, std::move(hooks));
    if (!window) return unexpected(window.error());
    if (geometry) geometry->restore(**window, app.desktop.monitors());
    (void)(*window)->show();

    // The real page loads only after the window's hooks are in place, so the
    // very first load is already governed by them.
    std::weak_ptr<platform::Window> weak = *window;
    app.desktop.post([weak, url = std::move(url)] {
        if (auto w = weak.lock()) (void)w->navigate(url);
    });
    return window;
}

void bring_forward(platform::Window& window) {
    (void)window.unminimize();
    (void)window.show();
    (void)window.focus();
}

namespace {

void navigate_and_bring_forward(platform::Window& window, const std::optional<std::string>& url) {
    if (url) (void)window.navigate(*url);
    bring_forward(window);
}

// On a blocking worker, under MainWindowLock: look again, then create.
void recreate_main_window(context::App& app, const std::optional<std::string>& url) {
    auto& lock = app.state.get<MainWindowLock>();
    std::unique_lock guard(lock.mutex);
    if (lock.poisoned) return;
    try {
        context::run_on_main(app.desktop, [&] {
            if (auto existing = app.desktop.find_window(config::main_window_label)) {
                navigate_and_bring_forward(*existing, url);
                return;
            }
            std::string target = url ? *url : std::string(app.config.shop_origin);
            if (!url::parse(target)) util::fatal("static url");
            auto created = create_main_window(app, std::move(target));
            if (created) bring_forward(**created);
            // A failed creation is dropped; the next request tries again.
        });
    } catch (...) {
        lock.poisoned = true;
    }
}

}  // namespace

void show_main_window(context::App& app, std::optional<std::string> url) {
    // The existing-window path takes no lock and stays on the main thread.
    bool shown = context::run_on_main(app.desktop, [&] {
        auto existing = app.desktop.find_window(config::main_window_label);
        if (existing) navigate_and_bring_forward(*existing, url);
        return existing != nullptr;
    });
    if (shown) return;
    bool started = app.desktop.spawn_blocking(
        [&app, url = std::move(url)] { recreate_main_window(app, url); });
    if (!started) util::fatal("could not start a worker to show the main window");
}

}  // namespace orrimba::shell

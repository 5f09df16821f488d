// The main window: creation, show (re-creating it when the user closed it),
// bring forward, the launcher user agent and the setup shared by every
// window's web view.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "context/app.hpp"

namespace orrimba::shell {

// Serialises re-creation of a closed main window. Carries no data. A holder
// that fails while holding it poisons it: later holders then create nothing.
struct MainWindowLock {
    std::mutex mutex;
    bool poisoned = false;  // guarded by mutex
};

inline constexpr std::string_view user_agent_fallback_major = "142";

// M of the user agent from the web-view runtime's version text.
std::string user_agent_major(const std::optional<std::string>& runtime_version);

// The full user agent text for a given M.
std::string user_agent_for_major(std::string_view major);

// The launcher user agent, computed once per process from the shell's
// runtime version and reused unchanged by every window.
const std::string& launcher_user_agent(context::App& app);

// Window options and web view hooks for a window, with the navigation policy
// and the new-window refusal in place (common web view setup).
platform::WindowOptions common_window_options(context::App& app, platform::WindowKind kind);
platform::WebViewHooks common_web_view_hooks(context::App& app, platform::WindowKind kind);

// Builds the main window at "about:blank", then loads `url` once its own
// hooks are in place. Main thread.
expected<std::shared_ptr<platform::Window>, platform::Error> create_main_window(context::App& app,
                                                                                std::string url);

// Shows the main window, navigating it to `url` when given; re-creates it on
// a blocking worker when it is missing. Returns at once.
void show_main_window(context::App& app, std::optional<std::string> url = std::nullopt);

// Un-minimise, show, focus; every error ignored.
void bring_forward(platform::Window& window);

}  // namespace orrimba::shell

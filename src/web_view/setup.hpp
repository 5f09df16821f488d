// What every window's web view gets, whichever kind of window holds it: the
// launcher user agent, the navigation policy, the new-window refusal, the
// crash recovery and, for the main window, the offline fallback.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "context/app.hpp"
#include "ports/desktop.hpp"

namespace orrimba::web_view {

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
ports::WindowOptions common_window_options(context::App& app, ports::WindowKind kind);
ports::WebViewHooks common_web_view_hooks(context::App& app, ports::WindowKind kind);

}  // namespace orrimba::web_view

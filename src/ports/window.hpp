// A top-level window with one web view, the hooks the core attaches to its
// web view, and the options it is built with.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ports/geometry.hpp"
#include "util/expected.hpp"

namespace orrimba::url {
struct Url;
}

namespace orrimba::ports {

using Error = std::string;

// What happened to a window, as its desktop reports it. Main thread.
enum class WindowEventKind {
    moved,              // `position` is the new outer position
    resized,            // `size` is the new inner size
    maximized_changed,  // `state` is the new maximized state
    minimized_changed,  // `state` is the new minimized state
    close_requested,    // the user or the desktop asked the window to close
};

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::moved;
    Point position;
    Size size;
    bool state = false;
};

// A top-level window with one web view. Every member except label() must be
// called on the main thread; a window whose native side is gone answers
// errors (or nullopt) instead of crashing.
class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual expected<void, Error> navigate(std::string_view url) = 0;
    virtual expected<void, Error> unminimize() = 0;
    virtual expected<void, Error> show() = 0;
    virtual expected<void, Error> focus() = 0;
    virtual expected<void, Error> set_title(std::string_view title) = 0;
    // The page the web view shows now, as the engine reports it.
    virtual std::optional<std::string> current_url() const = 0;

    // Geometry, physical pixels.
    virtual std::optional<Point> outer_position() const = 0;
    virtual std::optional<Size> inner_size() const = 0;
    virtual bool is_maximized() const = 0;
    virtual bool is_minimized() const = 0;
    virtual expected<void, Error> set_outer_position(Point position) = 0;
    virtual expected<void, Error> set_inner_size(Size size) = 0;
    virtual expected<void, Error> maximize() = 0;

    // Shows a plain page of the launcher's own in the window: a title and a
    // message, no script, reaching nothing.
    virtual expected<void, Error> show_notice(std::string_view title, std::string_view message) = 0;
};

enum class WindowKind { main, other };

enum class NavigationDecision { perform, cancel };

// A window left hidden is shown by show(), once the core has placed it.
enum class WindowVisibility { shown, hidden };

enum class LoadFailure { engine_error_page, replaced };

// Hooks the core attaches to a window's web view when it is built. All run
// on the main thread.
struct WebViewHooks {
    // Every top-level navigation the web view is about to start, in `Window`;
    // also one the web view already refused on its own, for the policy's
    // effect (system browser, sign-in). `user_action` when the user's own
    // click or key stands behind it rather than a script alone.
    std::function<NavigationDecision(Window&, const url::Url&, bool user_action)> decide_navigation;
    // A page asked for a new window. The request is always refused by the
    // adapter; this only lets the core act on it (main window: forward).
    std::function<void(std::string_view url, bool user_initiated)> on_new_window;
    // A top-level navigation failed; `status` is the failure on the scale of
    // the offline rules (offline::WebErrorStatus). `replaced` when the hook
    // sent the window elsewhere, so the engine shows no error page of its own.
    std::function<LoadFailure(Window&, int status)> on_load_failed;
    // Moves, resizes, state changes and close requests of the window.
    std::function<void(Window&, const WindowEvent&)> on_window_event;
    // The process that ran the window's pages ended unexpectedly (a crash,
    // the memory limit): the window shows nothing until it loads a page again.
    std::function<void(Window&)> on_web_process_ended;
};

struct WindowOptions {
    std::string label;
    std::string title;
    std::string first_url;  // the page the web view is created with
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    WindowKind kind = WindowKind::other;
    std::string user_agent;
    WindowVisibility visibility = WindowVisibility::shown;
};

}  // namespace orrimba::ports

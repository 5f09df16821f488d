// What the core asks of a desktop: windows with web views, the main thread,
// worker threads, the system browser, native message dialogs, monitors and
// per-user folders. The GTK adapter (src/platform/gtk/) implements these;
// unit tests use small fakes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/expected.hpp"

namespace orrimba::url {
struct Url;
}

namespace orrimba::platform {

using Task = std::move_only_function<void()>;
using Error = std::string;

// Geometry is in physical pixels of the virtual screen: an adapter whose
// toolkit speaks logical (scaled) pixels converts with the monitor's scale.
struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};
struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

struct Monitor {
    Rect bounds;     // the whole monitor
    Rect work_area;  // less panels and docks
    int scale_factor = 1;
};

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

enum class DialogLevel { info, warning, error };

// A native message dialog with buttons of its own.
struct MessageDialog {
    std::string title;
    std::string message;
    DialogLevel level = DialogLevel::info;
    // In order; the first is the default. None: the single standard OK button.
    std::vector<std::string> buttons;
    std::string owner_label;  // the window it belongs to, when that window exists
};

// The index of the button chosen, or nullopt when the dialog was dismissed
// (Escape, the close box).
using DialogAnswer = std::move_only_function<void(std::optional<std::size_t> chosen)>;

// A small window that shows how far a long task has come, with one button
// that cancels it.
struct ProgressDialog {
    std::string title;
    std::string cancel_button;
    std::string owner_label;  // the window it belongs to, when that window exists
};

struct ProgressState {
    std::string message;          // what is being done
    std::optional<double> share;  // 0 to 1; none: a bar that moves without a measure
    std::string detail;           // a line under the bar, e.g. the amount done
};

// A progress window on screen. Main thread only. Destroying it closes the
// window without reporting a cancel; after a cancel it is still safe to use
// and does nothing.
class ProgressWindow {
public:
    virtual ~ProgressWindow() = default;
    virtual void update(const ProgressState& state) = 0;
};

// Runs once on the main thread when the user cancels: the button, Escape or
// the close box. The window has closed by then.
using ProgressCancel = std::move_only_function<void()>;

class Desktop {
public:
    virtual ~Desktop() = default;

    // Threads.
    virtual void post(Task task) = 0;  // run on the main thread, in order
    virtual bool on_main_thread() const = 0;
    virtual bool spawn_blocking(Task task) = 0;  // false when no worker could start
    virtual bool spawn(Task task) = 0;           // background task

    // Windows: main thread only.
    virtual std::shared_ptr<Window> find_window(std::string_view label) = 0;
    virtual expected<std::shared_ptr<Window>, Error> build_window(const WindowOptions& options,
                                                                  WebViewHooks hooks) = 0;
    virtual std::vector<Monitor> monitors() = 0;
    // Shows `dialog` without blocking; `answer` runs once on the main thread.
    virtual void show_message_dialog(MessageDialog dialog, DialogAnswer answer) = 0;
    // Shows a progress window in `state` without blocking, modal for its owner.
    virtual std::unique_ptr<ProgressWindow> show_progress_dialog(ProgressDialog dialog,
                                                                 ProgressState state,
                                                                 ProgressCancel cancelled) = 0;

    // Services.
    virtual expected<void, Error> open_in_browser(std::string_view url) = 0;
    virtual expected<std::filesystem::path, Error> app_data_dir() = 0;
    virtual expected<std::filesystem::path, Error> app_config_dir() = 0;
    // The installed web-view runtime's version text, when it has one.
    virtual std::optional<std::string> web_runtime_version() = 0;
};

}  // namespace orrimba::platform

// What a Win32 window holds as its content: the web view. The window owns
// the native top-level window, its geometry and its events; the web view
// fills the client area and owns pages, navigation and page calls.
//
// The web view plugs in here through a WebViewEngine: orrimba.exe's is
// WebView2 (src/platform/webview2/); the test host's is a plain view that
// only keeps and shows its address.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ports/desktop.hpp"
#include "ports/runtime.hpp"
#include "util/expected.hpp"

namespace orrimba::platform::win32 {

class WebViewHost {
public:
    virtual ~WebViewHost() = default;

    // Starts a top-level navigation. Like every navigation the view starts, it
    // goes through the window's `decide_navigation` hook first.
    virtual expected<void, ports::Error> navigate(std::string_view url) = 0;
    virtual std::optional<std::string> current_url() const = 0;
    // The launcher's own plain page: a title and a message, no script.
    virtual expected<void, ports::Error> show_notice(std::string_view title,
                                                     std::string_view message) = 0;

    // The window's client area, in physical pixels of the window.
    virtual void set_bounds(const RECT& client) = 0;
    virtual void set_visible(bool visible) = 0;
    // The window was asked to take keyboard focus: the view takes it.
    virtual void take_focus() = 0;
};

// What a view is built with. Everything here outlives the view: the window
// destroys its view before itself.
struct WebViewSite {
    HWND parent = nullptr;  // the top-level window; the view fills its client area
    const ports::WindowOptions& options;
    const ports::WebViewHooks& hooks;
    ports::Window& window;                       // for the hooks that take the window
    std::weak_ptr<ports::Window> shared_window;  // the same, as the caller of its page calls
    // Hands a page-to-host call to the runtime's handler. Main thread.
    std::function<void(ports::PageCall)> deliver_page_call;
    // Runs a task on the main thread, in order.
    std::function<void(ports::Task)> post;
    // The page shows an element full screen (true) or no longer (false): the
    // window covers its monitor without a frame, then comes back as it was.
    std::function<void(bool)> set_full_screen;
};

using WebViewFactory =
    std::function<expected<std::unique_ptr<WebViewHost>, ports::Error>(const WebViewSite& site)>;

// The web views of a process.
struct WebViewEngine {
    // Fills every window built with its web view.
    WebViewFactory make_view;
    // Optional: readies the engine when the application is built (main
    // thread, COM initialised), before any window.
    std::function<expected<void, ports::Error>(const ports::RuntimeOptions& options)> start;
    // Optional: the installed runtime's version text, once started.
    std::function<std::optional<std::string>()> runtime_version;
};

}  // namespace orrimba::platform::win32

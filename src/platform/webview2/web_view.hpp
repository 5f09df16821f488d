// A window's WebView2 view: its controller in the window's client area, the
// launcher's settings (user agent, no developer tools, no status bar, no
// browser keys), the page interface's script, and the engine's events
// handed to ViewEvents.
#pragma once

#include <memory>

#include "platform/webview2/engine.hpp"
#include "platform/win32/web_view_host.hpp"

namespace orrimba::platform::webview2 {

expected<std::unique_ptr<win32::WebViewHost>, ports::Error> make_web_view(
    std::shared_ptr<Engine> engine, const win32::WebViewSite& site);

}  // namespace orrimba::platform::webview2

// The stand-in for the web view until the real one (WebView2) is wired in:
// a child window that keeps the address the window would show and paints it
// as text. Navigations go through the window's `decide_navigation` hook as a
// web engine's would, so every rule about what a window may show applies.
#pragma once

#include <memory>

#include "platform/win32/web_view_host.hpp"

namespace orrimba::platform::win32 {

expected<std::unique_ptr<WebViewHost>, ports::Error> make_address_view(const WebViewSite& site);

}  // namespace orrimba::platform::win32

// Files compiled into the program for the web view: the page interface's
// script and the offline page's two files, by name ("bridge.js",
// "offline/index.html", "offline/offline.js"). The build generates their
// contents.
#pragma once

#include <optional>
#include <string_view>

namespace orrimba::platform::webview2 {

std::optional<std::string_view> embedded_file(std::string_view name);

}  // namespace orrimba::platform::webview2

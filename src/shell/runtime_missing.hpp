// What the launcher tells a user whose machine lacks the web-view runtime
// it shows its pages with: a dialog whose first button opens the runtime's
// download page in the browser. The launcher then ends.
#pragma once

#include <cstddef>
#include <string_view>

#include "ports/desktop.hpp"

namespace orrimba::shell {

inline constexpr std::string_view runtime_download_page =
    "https://developer.microsoft.com/microsoft-edge/webview2/";

// "Download", the default, then "Close".
inline constexpr std::size_t runtime_download_button = 0;

// "Microsoft Edge WebView2 Runtime is needed on this machine before <product>
// can open. Please download and install it, then open the program again."
ports::MessageDialog runtime_missing_dialog(std::string_view product_name);

}  // namespace orrimba::shell

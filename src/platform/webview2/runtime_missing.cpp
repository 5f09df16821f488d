#include "platform/webview2/runtime_missing.hpp"

#include <cstdio>

#include "config/config.hpp"
#include "platform/win32/services.hpp"
#include "shell/runtime_missing.hpp"

namespace orrimba::platform::webview2 {

void offer_runtime_download() {
    win32::run_message_dialog(
        nullptr, shell::runtime_missing_dialog(config::product_name),
        [](std::optional<std::size_t> chosen) {
            if (chosen != shell::runtime_download_button) return;
            auto opened = win32::open_in_browser(shell::runtime_download_page);
            if (!opened) {
                std::fprintf(stderr, "the download page could not be opened: %s\n",
                             opened.error().c_str());
            }
        });
}

}  // namespace orrimba::platform::webview2

// Messages between the UI process and the web-process navigation guard.
#pragma once

#include <string>

#include "offline/offline_page.hpp"

namespace orrimba::platform::gtk::webext {

// UI → page: a boolean, true when the page belongs to a main window.
inline constexpr const char* message_window_kind = "orrimba-window-kind";
// Page → UI: a string, a top-level navigation the guard stopped or the
// navigation gate refused.
inline constexpr const char* message_stopped = "orrimba-navigation-stopped";

// Where a stopped navigation is sent: the launcher's own scheme answers it
// with "204 No Content" and the UI process refuses that answer (or the failed
// redirect to it), which ends the navigation and keeps the page.
inline constexpr const char* stop_path = "/__stopped";
inline const std::string& stop_address() {
    static const std::string address =
        std::string(offline::local_scheme) + "://" + std::string(offline::local_host) + stop_path;
    return address;
}

}  // namespace orrimba::platform::gtk::webext

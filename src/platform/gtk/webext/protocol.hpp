// Messages between the UI process and the web-process navigation guard.
#pragma once

#include <string>
#include <string_view>

#include "offline/offline_page.hpp"

namespace orrimba::platform::gtk::webext {

// UI → page: a boolean, true when the page belongs to a main window.
inline constexpr const char* message_window_kind = "orrimba-window-kind";
// Page → UI: "(sb)", a top-level navigation the guard stopped or the
// navigation gate refused, and whether the user's own input in the page
// stands behind it (the guard cannot tell: false).
inline constexpr const char* message_stopped = "orrimba-navigation-stopped";
// Page → UI: no parameters. The guard is loaded and watches this page; until
// it says so, the UI process refuses every http(s) navigation off the shop.
inline constexpr const char* message_guard_ready = "orrimba-navigation-guard-ready";
// Page → UI: a string, the target of a link the user activated in the page's
// top-level document and the engine now follows. Downloads count only from
// such a click.
inline constexpr const char* message_top_link = "orrimba-top-document-link";
// Page → UI: "(ssb)", a token, a URL and whether the user's input in the
// frame stands behind it. A frame asked to take the top-level
// document to a refused URL; the gate cancelled that and navigates the top to
// the question address with the token instead. Only if the engine lets the
// frame do so does the UI process see that navigation, refuse it and carry
// out the refusal's effect for the URL.
inline constexpr const char* message_frame_asks = "orrimba-frame-asks-top-navigation";

// Where a stopped navigation is sent: the launcher's own scheme answers it
// with "204 No Content" and the UI process refuses that answer (or the failed
// redirect to it), which ends the navigation and keeps the page.
inline constexpr const char* stop_path = "/__stopped";
inline const std::string& stop_address() {
    static const std::string address =
        std::string(offline::local_scheme) + "://" + std::string(offline::local_host) + stop_path;
    return address;
}

// The scheme of the question address: not served by anyone, so that the UI
// process's policy decision, which comes before the engine stops any of the
// page's loads, sees it and refuses it.
inline constexpr std::string_view question_scheme = "orrimba-top-navigation";

inline std::string question_address(std::string_view token) {
    return std::string(question_scheme) + ":" + std::string(token);
}

}  // namespace orrimba::platform::gtk::webext

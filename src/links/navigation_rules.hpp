// The navigation policy's verdict for one top-level navigation, without any
// of its effects: what decide_navigation does, as a pure function. The web
// process's navigation guard uses it to know which navigations to stop.
#pragma once

#include <string_view>

#include "platform/desktop.hpp"

namespace orrimba::url {
struct Url;
}

namespace orrimba::links {

inline constexpr std::string_view blank_page = "about:blank";

// A shop URL at exactly "/login" whose query has neither the key "error"
// nor the key "app" (after form decoding, case-sensitive, any value).
bool is_sign_in_page(const url::Url& u);

// A page on the local origin that serves the built-in offline files: the
// shell's own scheme and host (offline::local_scheme, offline::local_host),
// nothing else of the URL's authority.
bool is_local_page(const url::Url& u);

// The URL's text is exactly "about:blank".
bool is_blank_page(const url::Url& u);

// Scheme "https" with a present, non-empty host. No host list applies.
bool is_https_with_host(const url::Url& u);

enum class NavigationVerdict {
    perform,       // show it in the window
    sign_in,       // cancel; start a browser sign-in (main window, throttled)
    open_browser,  // cancel; hand the URL to the system browser
    cancel,        // cancel; nothing else
};

NavigationVerdict navigation_verdict(platform::WindowKind kind, const url::Url& target);

}  // namespace orrimba::links

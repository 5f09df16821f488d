// The navigation policy's verdict for one top-level navigation, without any
// of its effects: what decide_navigation does, as a pure function. The web
// process's navigation guard uses it to know which navigations to stop.
#pragma once

#include <string_view>

#include "ports/desktop.hpp"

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

NavigationVerdict navigation_verdict(ports::WindowKind kind, const url::Url& target);

// Where a link activation or form submission that would take the window's
// top-level document elsewhere comes from.
enum class NavigationSource {
    top_document,       // the top-level document itself
    same_origin_frame,  // a frame of the top-level document's origin
    outside_frame,      // a frame of any other origin, an opaque (sandboxed) one included
};

// Whether the user's own input in that document (a key or button press, not
// yet spent on a navigation) stands behind it, as opposed to a script acting
// on its own.
enum class UserActivation { present, absent };

// What the web process does with such a navigation before the engine starts
// it. The engine lets a frame navigate the top only under its own rules (user
// activation for another origin; allow-top-navigation or
// allow-top-navigation-by-user-activation in a sandbox), and acting on a
// frame's behalf must never go further than it would.
enum class EarlyDecision {
    let_through,  // the window may show it: the engine goes on
    carry_out,    // cancelled; the verdict's effect (browser, sign-in) is carried out
    ask_engine,   // cancelled; the effect only if the engine lets that frame navigate the top
    refuse,       // cancelled, and nothing else
};

EarlyDecision early_decision(ports::WindowKind kind, const url::Url& target,
                             NavigationSource source, UserActivation activation);

// Whether a request for a shop page as a window's top-level document, while
// the window shows a shop page, was started by a document of another site
// with no user action behind it: a frame of another site moving the top on
// its own (`top.location = ...`), which no event of the page shows. Read from
// the fetch metadata the engine puts on the request (Sec-Fetch-Site, relative
// to the target; Sec-Fetch-User), which no page can set. The launcher's own
// loads ("none"), the shop page's own navigations ("same-origin") and any
// navigation on the user's input ("?1") are not. The web view adds what the
// engine leaves out: the user's input in such a frame just before.
bool started_by_outside_script(std::string_view fetch_site, std::string_view fetch_user);

// Whether the window's own policy decision may judge a navigation while the
// web process's guard has not announced itself for the page. Without the
// guard nobody can tell the top-level document's navigations from a frame's,
// so every http(s) navigation off the shop is refused outright (opening it in
// the browser could be a frame's doing); the shop's pages and other schemes
// are judged as always.
bool decidable_without_guard(const url::Url& target);

}  // namespace orrimba::links

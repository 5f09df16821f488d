// Which page each window may show. Shop pages stay inside; outside https
// pages go to the system browser; the main window may also show the
// built-in offline page and "about:blank", and turns the shop's sign-in page
// into a browser sign-in. No page ever opens a second web window.
#pragma once

#include <string_view>

#include "context/app.hpp"
#include "links/navigation_rules.hpp"
#include "ports/desktop.hpp"

namespace orrimba::url {
struct Url;
}

namespace orrimba::links {

// What stands behind a top-level navigation, as far as the web view can tell.
struct NavigationCause {
    // The user's own click or key started it (not a script on its own).
    bool user_action = true;
    // The window it happens in: its label keys the throttle of scripted opens.
    std::string_view window_label;
};

// Decides a top-level navigation the web view of a window of `kind` is about
// to start. Outside https pages are handed to the system browser: unthrottled
// when a user action stands behind them, so that every click opens, and
// otherwise throttled under the window's scripted_navigation_key; an
// intercepted sign-in page starts a browser sign-in, throttled under "login".
// Every refusal is silent.
ports::NavigationDecision decide_navigation(context::App& app, ports::WindowKind kind,
                                               const url::Url& u, NavigationCause cause = {});

// The main window's handler of new-window requests (the request itself is
// always refused by the shell): a user-initiated request for an outside
// https URL goes through open outside link, throttled under "main". Attach
// to the main window only.
void forward_new_window(context::App& app, std::string_view url_text, bool user_initiated);

}  // namespace orrimba::links

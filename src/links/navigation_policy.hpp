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

// Decides a top-level navigation the web view of a window of `kind` is about
// to start. Outside https pages are handed to the system browser (not
// throttled); an intercepted sign-in page starts a browser sign-in,
// throttled under "login". Every refusal is silent.
ports::NavigationDecision decide_navigation(context::App& app, ports::WindowKind kind,
                                            const url::Url& u);

// The main window's handler of new-window requests (the request itself is
// always refused by the shell): a user-initiated request for an outside
// https URL goes through open outside link, throttled under "main". Attach
// to the main window only.
void forward_new_window(context::App& app, std::string_view url_text, bool user_initiated);

}  // namespace orrimba::links

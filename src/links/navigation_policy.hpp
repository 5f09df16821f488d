// Which page each window may show. Shop pages stay inside; outside https
// pages go to the system browser; the main window may also show the
// built-in offline page and "about:blank", and turns the shop's sign-in page
// into a browser sign-in. No page ever opens a second web window.
#pragma once

#include <string_view>

#include "lib/app.hpp"
#include "platform/shell.hpp"

namespace orrimba::url {
struct Url;
}

namespace orrimba::links {

// The forms under which the window shell serves the built-in offline files:
// http or https on `local_asset_host` without a port, or the shell's own
// scheme `local_files_scheme` with the host "localhost" and any port. The
// GTK shell serves them at one of these; both sides read these constants.
inline constexpr std::string_view local_asset_host = "orrimba.localhost";
inline constexpr std::string_view local_files_scheme = "orrimba-asset";
inline constexpr std::string_view local_files_host = "localhost";

inline constexpr std::string_view blank_page = "about:blank";

// A shop URL at exactly "/login" whose query has neither the key "error"
// nor the key "app" (after form decoding, case-sensitive, any value).
bool is_sign_in_page(const url::Url& u);

// One of the forms of the built-in offline files (see above).
bool is_local_page(const url::Url& u);

// The URL's text is exactly "about:blank".
bool is_blank_page(const url::Url& u);

// Decides a top-level navigation the web view of a window of `kind` is about
// to start. Outside https pages are handed to the system browser (not
// throttled); an intercepted sign-in page starts a browser sign-in,
// throttled under "login". Every refusal is silent.
platform::NavigationDecision decide_navigation(App& app, platform::WindowKind kind,
                                               const url::Url& u);

// The main window's handler of new-window requests (the request itself is
// always refused by the shell): a user-initiated request for an outside
// https URL goes through open outside link, throttled under "main". Attach
// to the main window only.
void forward_new_window(App& app, std::string_view url_text, bool user_initiated);

}  // namespace orrimba::links

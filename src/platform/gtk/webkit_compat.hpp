// WebKitGTK specifics kept in one place: how a navigation decision reaches
// the engine, and the set-up of the shared web context.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ports/desktop.hpp"

namespace orrimba::platform::gtk::webkit_compat {

using Decide = std::function<ports::NavigationDecision(const url::Url&)>;
// Carries out the policy's effect for a top-level navigation refused in the
// web process; `user_action` when the user's own input stands behind it.
using Refused = std::function<void(const url::Url&, bool user_action)>;

// The decision for one navigation action the engine asks about in `view`.
// `decide` is the window's policy, effects included. A navigation to the
// question address of a frame's refused top navigation is refused, and the
// refusal's effect is carried out for the URL the frame asked for.
ports::NavigationDecision navigation_verdict(WebKitWebView* view, std::string_view uri,
                                                const Decide& decide, const Refused& refused);

// Lets the web process know which kind of window a page belongs to.
void tell_page_its_window_kind(WebKitWebView* view, bool main_window);
void forget_page(WebKitWebView* view);
// The view's web process ended: what its guard said no longer holds.
void forget_guard(WebKitWebView* view);

// A message from the web process's guard or gate about `view`: a top-level
// navigation it stopped (`act` carries out what the policy does for it), the
// guard announcing itself, or a frame's question. Returns TRUE when handled.
gboolean handle_guard_message(WebKitWebView* view, WebKitUserMessage* message,
                              const Refused& act);

// The target of a link the user activated in the top-level document of the
// page, from the gate's message; nullopt for any other message.
std::optional<std::string> top_document_link(WebKitUserMessage* message);

// True for the answer to a navigation the web process stopped. The engine
// shows a custom scheme's "204 No Content" as an empty page (the status only
// counts for http), so that answer must be refused to keep the current page.
bool is_stopped_navigation_response(WebKitResponsePolicyDecision* decision);

// True when a failed load is a navigation the web process stopped: a stopped
// redirect fails ("redirection to a scheme that is not http(s)") instead of
// answering. Not a connectivity failure, and no error page may replace the
// window's page.
bool is_stopped_navigation(const char* failing_uri);

// The shared web context's settings, the built-in scheme and the web-process
// navigation guard.
expected<void, ports::Error> set_up_context(WebKitWebContext* context);

// The answer to a request for the stop address on the built-in scheme, when
// `path` is that address; false for every other path.
bool answer_stopped_navigation(WebKitURISchemeRequest* request, const char* path);

}  // namespace orrimba::platform::gtk::webkit_compat

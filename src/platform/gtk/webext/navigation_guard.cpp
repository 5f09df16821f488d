// Runs inside WebKit's web processes. WebKitGTK asks the UI process about
// every navigation without saying whether it belongs to the top-level
// document or to a frame, so the navigation policy of a window is enforced
// here, where the request for the top-level document can be told apart: it
// is the request whose URI equals the page's URI at that moment. A top-level
// navigation the policy refuses is rewritten to a local address whose answer
// the UI process refuses, which ends the navigation and keeps the page, and
// the UI process is told what was stopped so it can carry out the rest of the
// policy (system browser, sign-in). Frames load their own pages in place.
//
// By then the engine has stopped the page's loads: what a user starts from
// the page is refused earlier by the navigation gate (navigation_gate.cpp),
// and this guard is the backstop for the rest, so the policy fails closed.
//
// Remove once WebKitGTK tells main-frame from subframe navigations in its
// policy decisions.
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <mutex>
#include <set>

#include "config/shop_origin.hpp"
#include "links/navigation_rules.hpp"
#include "platform/gtk/webext/navigation_gate.hpp"
#include "platform/gtk/webext/page_world_guard.hpp"
#include "platform/gtk/webext/protocol.hpp"
#include "url/url.hpp"

namespace {

using orrimba::platform::gtk::webext::message_stopped;
using orrimba::platform::gtk::webext::message_window_kind;

std::mutex main_pages_mutex;
std::set<guint64> main_pages;  // ids of pages that belong to a main window

bool is_main_page(WebKitWebPage* page) {
    std::lock_guard lock(main_pages_mutex);
    return main_pages.contains(webkit_web_page_get_id(page));
}

bool is_top_level_document_request(WebKitWebPage* page, const char* uri,
                                   WebKitURIResponse* redirected_response) {
    const char* page_uri = webkit_web_page_get_uri(page);
    if (!page_uri || !uri) return false;
    if (std::strcmp(uri, page_uri) == 0) return true;
    // A redirect of the top-level document.
    if (redirected_response) {
        const char* from = webkit_uri_response_get_uri(redirected_response);
        return from && std::strcmp(from, page_uri) == 0;
    }
    return false;
}

void report_stopped(WebKitWebPage* page, const char* uri, bool user_action) {
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new(message_stopped, g_variant_new("(sb)", uri, user_action)),
        nullptr, nullptr, nullptr);
}

// A script of a frame of another site moving the top on its own, wherever to
// (a shop address too: a sign-in callback with someone else's code). The
// engine lets a frame do so without the user when the target is of the top's
// own site; only the request's fetch metadata tells who started it.
bool moved_by_outside_script(WebKitWebPage* page, WebKitURIRequest* request,
                             const orrimba::url::Url& target) {
    // Another target is refused anyway; a shop address is "cross-site" only
    // when a document of another site asks for it.
    if (!orrimba::config::is_shop_url(target)) return false;
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    if (!headers) return false;
    const char* site = soup_message_headers_get_one(headers, "Sec-Fetch-Site");
    const char* user = soup_message_headers_get_one(headers, "Sec-Fetch-User");
    if (!orrimba::links::started_by_outside_script(site ? site : "", user ? user : "")) {
        return false;
    }
    // Only the shop's pages have frames of other sites; the launcher's own
    // pages (the offline page's retry) start navigations of their own.
    auto shown = orrimba::url::parse(orrimba::platform::gtk::webext::shown_document(page));
    if (!shown || !orrimba::config::is_shop_url(*shown)) return false;
    // The engine sends no Sec-Fetch-User for a script on the user's click:
    // the user's own input in a frame of another site, spent here.
    return !orrimba::platform::gtk::webext::take_outside_input(page);
}

// The backstop: what the navigation gate did not refuse before it started
// (see navigation_gate.cpp for what that is).
gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected_response, gpointer) {
    const char* uri = webkit_uri_request_get_uri(request);
    if (!is_top_level_document_request(page, uri, redirected_response)) return FALSE;
    auto kind =
        is_main_page(page) ? orrimba::ports::WindowKind::main : orrimba::ports::WindowKind::other;
    auto target = orrimba::url::parse(uri);
    if (target && moved_by_outside_script(page, request, *target)) {
        // Nobody asked for anything: no effect to carry out.
        webkit_uri_request_set_uri(request, orrimba::platform::gtk::webext::stop_address().c_str());
        return FALSE;
    }
    if (target && orrimba::links::navigation_verdict(kind, *target) ==
                      orrimba::links::NavigationVerdict::perform) {
        return FALSE;
    }
    std::string original(uri);
    webkit_uri_request_set_uri(request, orrimba::platform::gtk::webext::stop_address().c_str());
    report_stopped(page, original.c_str(), false);
    return FALSE;
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (std::strcmp(webkit_user_message_get_name(message), message_window_kind) != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_BOOLEAN)) return FALSE;
    std::lock_guard lock(main_pages_mutex);
    if (g_variant_get_boolean(parameters)) {
        main_pages.insert(webkit_web_page_get_id(page));
    } else {
        main_pages.erase(webkit_web_page_get_id(page));
    }
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
    // Until this arrives the UI process treats the page as unguarded.
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new(orrimba::platform::gtk::webext::message_guard_ready, nullptr),
        nullptr, nullptr, nullptr);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void
webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                               const GVariant* user_data) {
    // The UI process lists the main window's page ids when it starts a web
    // process; later changes arrive as messages to the page.
    auto* data = const_cast<GVariant*>(user_data);
    if (data && g_variant_is_of_type(data, G_VARIANT_TYPE("at"))) {
        gsize count = 0;
        auto* ids =
            static_cast<const guint64*>(g_variant_get_fixed_array(data, &count, sizeof(guint64)));
        std::lock_guard lock(main_pages_mutex);
        for (gsize i = 0; i < count; ++i) main_pages.insert(ids[i]);
    }
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    orrimba::platform::gtk::webext::install_navigation_gate(extension, is_main_page,
                                                            report_stopped);
    orrimba::platform::gtk::webext::install_page_world_guard();
}

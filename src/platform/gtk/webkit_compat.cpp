#include "platform/gtk/webkit_compat.hpp"

#include <libsoup/soup.h>

#include "url/url.hpp"

namespace orrimba::gtk::webkit_compat {

platform::NavigationDecision navigation_verdict(std::string_view uri, const Decide& decide) {
    auto parsed = url::parse(uri);
    if (!parsed) return platform::NavigationDecision::cancel;
    return decide(*parsed);
}

int connectivity_status(const GError* error) {
    if (!error) return 0;
    if (error->domain == G_RESOLVER_ERROR) return 13;  // host name not resolved
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
            case G_IO_ERROR_TIMED_OUT: return 7;
            case G_IO_ERROR_CONNECTION_REFUSED: return 12;
            case G_IO_ERROR_HOST_UNREACHABLE:
            case G_IO_ERROR_NETWORK_UNREACHABLE: return 6;
            case G_IO_ERROR_CONNECTION_CLOSED:  // also "broken pipe"
                return 10;
            case G_IO_ERROR_NOT_CONNECTED: return 11;
            default: return 0;
        }
    }
    if (error->domain == SOUP_SESSION_ERROR) return 9;  // the connection broke off mid-answer
    return 0;
}

void tell_page_its_window_kind(WebKitWebView*, bool) {}

gboolean handle_stopped_navigation(WebKitUserMessage*, const std::function<void(const url::Url&)>&) {
    return FALSE;
}

expected<void, platform::Error> set_up_context(WebKitWebContext* context,
                                               const config::Configuration&) {
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_WEB_BROWSER);
    return {};
}

}  // namespace orrimba::gtk::webkit_compat

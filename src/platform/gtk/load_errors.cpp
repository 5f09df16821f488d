#include "platform/gtk/load_errors.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

namespace orrimba::platform::gtk::load_errors {

namespace {

using S = offline::WebErrorStatus;

constexpr std::string_view resolver = "g-resolver-error-quark";
constexpr std::string_view io = "g-io-error-quark";
constexpr std::string_view tls = "g-tls-error-quark";
constexpr std::string_view soup_session = "soup-session-error-quark";
constexpr std::string_view webkit_network = "WebKitNetworkError";
constexpr std::string_view webkit_policy = "WebKitPolicyError";

}  // namespace

const std::array<Row, 28> table = {{
    // Name resolution: with no network the resolver answers "temporary
    // failure"; a name nobody knows, "not found".
    {resolver, G_RESOLVER_ERROR_NOT_FOUND, S::host_name_not_resolved},
    {resolver, G_RESOLVER_ERROR_TEMPORARY_FAILURE, S::host_name_not_resolved},
    {resolver, G_RESOLVER_ERROR_INTERNAL, S::host_name_not_resolved},
    // Connecting and the connection itself.
    {io, G_IO_ERROR_CONNECTION_REFUSED, S::cannot_connect},
    {io, G_IO_ERROR_HOST_UNREACHABLE, S::server_unreachable},
    {io, G_IO_ERROR_NETWORK_UNREACHABLE, S::server_unreachable},
    {io, G_IO_ERROR_TIMED_OUT, S::timeout},
    {io, G_IO_ERROR_NOT_CONNECTED, S::disconnected},
    {io, G_IO_ERROR_CONNECTION_CLOSED, S::connection_reset},  // also "broken pipe"
    // libsoup's "connection terminated unexpectedly": the connection ended
    // before the answer did, reset or closed mid-response.
    {io, G_IO_ERROR_PARTIAL_INPUT, S::connection_reset},
    {io, G_IO_ERROR_CANCELLED, S::operation_canceled},
    // TLS: never a connectivity failure.
    {tls, G_TLS_ERROR_BAD_CERTIFICATE, S::certificate_invalid},
    {tls, G_TLS_ERROR_CERTIFICATE_REQUIRED, S::client_certificate_contains_errors},
    {tls, G_TLS_ERROR_UNAVAILABLE, S::unknown},
    {tls, G_TLS_ERROR_MISC, S::unknown},
    {tls, G_TLS_ERROR_NOT_TLS, S::unknown},
    {tls, G_TLS_ERROR_HANDSHAKE, S::unknown},
    {tls, G_TLS_ERROR_EOF, S::unknown},
    // The server answered, but not with a usable HTTP response.
    {soup_session, SOUP_SESSION_ERROR_PARSING, S::invalid_server_response},
    {soup_session, SOUP_SESSION_ERROR_ENCODING, S::invalid_server_response},
    {soup_session, SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS, S::redirect_failed},
    {soup_session, SOUP_SESSION_ERROR_REDIRECT_NO_LOCATION, S::redirect_failed},
    {soup_session, SOUP_SESSION_ERROR_REDIRECT_BAD_URI, S::redirect_failed},
    {soup_session, SOUP_SESSION_ERROR_TOO_MANY_RESTARTS, S::unknown},
    {soup_session, SOUP_SESSION_ERROR_MESSAGE_ALREADY_IN_QUEUE, S::unknown},
    // Stopped on purpose: by the user, a new navigation or the policy.
    {webkit_network, WEBKIT_NETWORK_ERROR_CANCELLED, S::operation_canceled},
    {webkit_policy, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE,
     S::operation_canceled},
    {webkit_network, WEBKIT_NETWORK_ERROR_TRANSPORT, S::unknown},
}};

offline::WebErrorStatus web_error_status(std::string_view domain, int code) {
    for (const Row& row : table) {
        if (row.domain == domain && row.code == code) return row.status;
    }
    return S::unknown;
}

offline::WebErrorStatus web_error_status(const GError* error) {
    if (!error) return S::unknown;
    const char* domain = g_quark_to_string(error->domain);
    return web_error_status(domain ? domain : "", error->code);
}

}  // namespace orrimba::platform::gtk::load_errors

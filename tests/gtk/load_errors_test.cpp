// The adapter's table from the engine's load errors to web error statuses,
// with the libraries' own error domains and codes.
#include "platform/gtk/load_errors.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orrimba {
namespace {

using offline::WebErrorStatus;
namespace load_errors = platform::gtk::load_errors;

// The domain is a GQuark, a number GLib hands out at run time, so the cases are built by a
// function instead of a constant array. `what` serves both as the GError message and as the text
// of a failed expectation.
struct Case {
    GQuark domain;
    int code;
    WebErrorStatus status;
    const char* what;
};

// One case per row of the table, named by the libraries' own quarks, so a
// misspelt domain name fails here.
std::vector<Case> cases() {
    using S = WebErrorStatus;
    // Rows that expect S::unknown give the same status as a pair the table lacks, so the status
    // check alone can't tell whether the row is there. For those rows the comparison of covered
    // pairs with the table, in the test below, does the work.
    return {
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, S::host_name_not_resolved, "unknown name"},
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, S::host_name_not_resolved,
         "no network: no name server reachable"},
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_INTERNAL, S::host_name_not_resolved, "resolver failed"},
        {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, S::cannot_connect, "nothing listens"},
        {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, S::server_unreachable, "no route to host"},
        {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, S::server_unreachable, "no route to network"},
        {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, S::timeout, "timed out"},
        {G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED, S::disconnected, "not connected"},
        {G_IO_ERROR, G_IO_ERROR_BROKEN_PIPE, S::connection_reset, "reset while sending"},
        {G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT, S::connection_reset,
         "connection terminated unexpectedly"},
        {G_IO_ERROR, G_IO_ERROR_CANCELLED, S::operation_canceled, "cancelled"},
        {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, S::certificate_invalid, "bad certificate"},
        {G_TLS_ERROR, G_TLS_ERROR_CERTIFICATE_REQUIRED, S::client_certificate_contains_errors,
         "client certificate required"},
        {G_TLS_ERROR, G_TLS_ERROR_UNAVAILABLE, S::unknown, "no TLS backend"},
        {G_TLS_ERROR, G_TLS_ERROR_MISC, S::unknown, "TLS failed"},
        {G_TLS_ERROR, G_TLS_ERROR_NOT_TLS, S::unknown, "peer does not speak TLS"},
        {G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE, S::unknown, "handshake failed"},
        {G_TLS_ERROR, G_TLS_ERROR_EOF, S::unknown, "TLS closed without close_notify"},
        {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_PARSING, S::invalid_server_response, "bad HTTP"},
        {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_ENCODING, S::invalid_server_response,
         "bad content encoding"},
        {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS, S::redirect_failed,
         "redirect loop"},
        {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_REDIRECT_NO_LOCATION, S::redirect_failed,
         "redirect without Location"},
        {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_REDIRECT_BAD_URI, S::redirect_failed,
         "redirect to a bad URI"},
        {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_TOO_MANY_RESTARTS, S::unknown, "restart loop"},
        {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_MESSAGE_ALREADY_IN_QUEUE, S::unknown,
         "queued twice"},
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, S::operation_canceled,
         "stopped or replaced"},
        {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE,
         S::operation_canceled, "the policy's own stop"},
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, S::unknown, "transport"},
    };
}

// Works in both directions: the first loop sends each case through web_error_status, and the rest
// proves that cases and table hold the same pairs. A new table row therefore needs a case here,
// and a removed row must take its case with it.
TEST(LoadErrors, EveryRowMapsTheLibrarysErrorToItsStatus) {
    // Pairs are keyed by domain name, not by quark, because the table's rows hold the domain as
    // text.
    std::set<std::pair<std::string, int>> covered;
    for (const Case& c : cases()) {
        // g_error_new_literal copies the message and the caller owns the error, hence the
        // g_error_free in each round.
        GError* error = g_error_new_literal(c.domain, c.code, c.what);
        EXPECT_EQ(load_errors::web_error_status(error), c.status) << c.what;
        g_error_free(error);
        covered.emplace(g_quark_to_string(c.domain), c.code);
    }
    // Every row of the table is one of the cases above.
    for (const auto& row : load_errors::table) {
        EXPECT_TRUE(covered.contains({std::string(row.domain), row.code}))
            << row.domain << " " << row.code;
    }
    // The loop above shows that each row has a case; equal sizes add that no case lacks a row and
    // no row is there twice. The 28 cases are 28 distinct pairs, so a repeated row would make the
    // table 29 long and fail here.
    EXPECT_EQ(covered.size(), load_errors::table.size());
}

TEST(LoadErrors, AnythingElseIsUnknown) {
    // The last two entries catch a lookup that compares codes alone: G_IO_ERROR_CONNECTION_REFUSED
    // would then give cannot_connect and G_IO_ERROR_TIMED_OUT would give timeout, though the
    // domain is another library's.
    const std::pair<GQuark, int> others[] = {
        {G_IO_ERROR, G_IO_ERROR_FAILED},
        {G_IO_ERROR, G_IO_ERROR_NOT_FOUND},
        {G_IO_ERROR, G_IO_ERROR_PROXY_FAILED},
        {G_FILE_ERROR, G_FILE_ERROR_NOENT},
        {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI},
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL},
        // A code of one domain under another domain's name.
        {G_RESOLVER_ERROR, G_IO_ERROR_CONNECTION_REFUSED},
        {SOUP_SESSION_ERROR, G_IO_ERROR_TIMED_OUT},
    };
    for (const auto& [domain, code] : others) {
        GError* error = g_error_new_literal(domain, code, "other");
        EXPECT_EQ(load_errors::web_error_status(error), WebErrorStatus::unknown)
            << g_quark_to_string(domain) << " " << code;
        g_error_free(error);
    }
    // A null error has no domain or code to look up, so web_error_status has to answer before it
    // reads either.
    EXPECT_EQ(load_errors::web_error_status(nullptr), WebErrorStatus::unknown);
}

}  // namespace
}  // namespace orrimba

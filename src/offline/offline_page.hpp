// The built-in offline page: when it replaces a failed shop page, where it
// lives, and how its two files are served.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/expected.hpp"

namespace orrimba::url {
struct Url;
}

namespace orrimba::offline {

// The error status of a failed navigation, numbered as the Windows web-view
// runtime numbers its web error statuses, so that every platform's adapter
// maps its own errors onto one scale.
enum class WebErrorStatus : int {
    unknown = 0,
    certificate_common_name_incorrect = 1,
    certificate_expired = 2,
    client_certificate_contains_errors = 3,
    certificate_revoked = 4,
    certificate_invalid = 5,
    server_unreachable = 6,
    timeout = 7,
    invalid_server_response = 8,
    connection_aborted = 9,
    connection_reset = 10,
    disconnected = 11,
    cannot_connect = 12,
    host_name_not_resolved = 13,
    operation_canceled = 14,
    redirect_failed = 15,
};

struct ConnectivityStatus {
    WebErrorStatus status;
    std::string_view meaning;
};

// The failures that mean the shop cannot be reached at all.
inline constexpr std::array<ConnectivityStatus, 7> connectivity_statuses = {{
    {WebErrorStatus::server_unreachable, "server unreachable"},
    {WebErrorStatus::timeout, "timeout"},
    {WebErrorStatus::connection_aborted, "connection aborted"},
    {WebErrorStatus::connection_reset, "connection reset"},
    {WebErrorStatus::disconnected, "disconnected"},
    {WebErrorStatus::cannot_connect, "cannot connect"},
    {WebErrorStatus::host_name_not_resolved, "host name not resolved"},
}};

enum class FailedNavigation { show_offline_page, leave_alone };

// What the main window does after a top-level navigation failed with
// `status`. Only a connectivity failure brings up the offline page; anything
// else (a certificate error above all, a cancelled or stopped navigation)
// keeps the engine's own handling, so the page never hides a TLS problem.
FailedNavigation after_failed_navigation(WebErrorStatus status);

// The local origin the page is served on: the shell's own scheme, which the
// main window's navigation policy admits.
inline constexpr std::string_view local_scheme = "orrimba-asset";
inline constexpr std::string_view local_host = "localhost";
inline constexpr std::string_view page_address = "orrimba-asset://localhost/index.html";
static_assert(page_address.starts_with(local_scheme) &&
              page_address.substr(local_scheme.size()).starts_with("://") &&
              page_address.substr(local_scheme.size() + 3).starts_with(local_host));

enum class StyleNonce { none, insert };

struct BuiltInFile {
    std::string_view path;          // on the local origin, e.g. "/index.html"
    std::string_view resource;      // under the program's resource prefix
    std::string_view content_type;  // for the response
    StyleNonce style_nonce;         // `insert`: the response's nonce goes into the text
};

inline constexpr std::array<BuiltInFile, 2> built_in_files = {{
    {"/index.html", "offline/index.html", "text/html; charset=utf-8", StyleNonce::insert},
    {"/offline.js", "offline/offline.js", "text/javascript; charset=utf-8", StyleNonce::none},
}};

// The file served at `path` (the path of a request on the local origin, as
// it arrives: percent-encoded, without query). Only the page's own two files
// are found, by their exact path; everything else is not found.
std::optional<BuiltInFile> built_in_file(std::string_view path);

// The same for a whole request URL: it must be on the local origin itself
// (no port, no user name), with no query.
std::optional<BuiltInFile> built_in_file(const url::Url& request);

// Raw bytes for one nonce; 16 bytes give 128 bits.
inline constexpr std::size_t style_nonce_bytes = 16;

// The nonce text for `random` (base64url, no padding).
std::string style_nonce(std::span<const std::byte, style_nonce_bytes> random);

// A nonce from the OS random source, one per response.
std::string fresh_style_nonce();

// What stands in the page's one style element until it is served.
inline constexpr std::string_view style_nonce_placeholder = "@STYLE_NONCE@";

enum class NonceError {
    invalid_nonce,         // empty, or not base64 / base64url
    no_style_directive,    // the policy has no style-src to carry the nonce
    placeholder_missing,   // the page has no nonce placeholder
    placeholder_repeated,  // more than one: which element it belongs to is unclear
};

// The Content-Security-Policy header value for one response: the configured
// `policy` with "'nonce-" + `nonce` + "'" added to its style-src directive,
// everything else unchanged. With a nonce present the engine ignores
// 'unsafe-inline', so only the nonced style element applies.
expected<std::string, NonceError> content_security_policy(std::string_view policy,
                                                          std::string_view nonce);

// The page text with its one nonce placeholder replaced by `nonce`.
expected<std::string, NonceError> page_with_nonce(std::string_view page, std::string_view nonce);

}  // namespace orrimba::offline

// The update manifest that the update endpoint answers with, the rule that
// decides whether it offers an update for this copy, and the check across
// the configured endpoints (the HTTP client is the caller's).
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "update/installer_kind.hpp"
#include "update/request.hpp"
#include "update/version.hpp"
#include "url/url.hpp"
#include "util/expected.hpp"

namespace orrimba::update {

// Reasons given when a manifest without "platforms" lacks a member.
inline constexpr std::string_view url_missing_reason =
    "the `url` field was not set on the updater response";
inline constexpr std::string_view signature_missing_reason =
    "the `signature` field was not set on the updater response";

struct PlatformEntry {
    std::string url;        // serialised absolute URL
    std::string signature;  // signature text (base64 of a minisign signature file)
};

struct Manifest {
    Version version;  // "version" (or "name"), leading "v"s removed
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;  // RFC 3339, as written
    // Exactly one of these two: the entries of "platforms" in document
    // order, or the top-level "url" and "signature".
    std::optional<std::vector<std::pair<std::string, PlatformEntry>>> platforms;
    std::optional<PlatformEntry> top_level;
};

// A 2xx body (other than 204) read as an update manifest. Members of an
// optional kind may be null, which counts as absent; unknown members are
// ignored. Every platform entry must be an object with a string "url"
// holding an absolute URL and a string "signature".
expected<Manifest, std::string> parse_manifest(std::string_view body);

// RFC 3339 date-time ("1985-04-12T23:20:50.52Z", "1996-12-19T16:39:57-08:00").
bool is_rfc3339_date_time(std::string_view text);

// The platform keys to look up, in order: target-arch-kind (not for an
// unknown kind), then target-arch.
std::vector<std::string> platform_keys(std::string_view target, std::string_view arch,
                                       InstallerKind kind);

struct NoUpdate {
    friend bool operator==(const NoUpdate&, const NoUpdate&) = default;
};

struct FoundUpdate {
    std::string version;  // the announced version, leading "v"s removed
    std::string url;
    std::string signature;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
};

using CheckOutcome = std::variant<NoUpdate, FoundUpdate>;

// No update unless the announced version is strictly greater than
// `current`; then the entry of the first present key of `keys` (or the top
// level), or an error when none is present.
expected<CheckOutcome, std::string> judge_manifest(const Manifest& manifest, const Version& current,
                                                   std::span<const std::string> keys);

struct HttpResponse {
    int status = 0;
    std::string body;
};

// Sends the check request (GET, check_request_headers()) to one URL. An
// error is a request that got no response at all (no connection, TLS).
using FetchManifest = std::function<expected<HttpResponse, std::string>(const url::Url&)>;

struct CheckParams {
    std::string_view current_version;
    std::string_view target = target_os;
    std::string_view arch = build_arch;
    InstallerKind installer_kind = InstallerKind::unknown;
};

// The whole check: each endpoint template in order until one answers 204 or
// a valid manifest; then the manifest is judged for this copy.
expected<CheckOutcome, std::string> check_for_update(
    std::span<const std::string> endpoint_templates, const CheckParams& params,
    const FetchManifest& fetch);

}  // namespace orrimba::update

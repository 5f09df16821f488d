// What the updater sends: the endpoint URL filled in from its template, the
// headers of the check and download requests, and the limits that keep a
// hostile endpoint from exhausting memory or holding a download open.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "update/installer_kind.hpp"

namespace orrimba::update {

// The updater's own product token, sent as User-Agent on every request.
inline constexpr std::string_view user_agent = "orrimba-updater/1.0";

inline constexpr std::string_view manifest_media_type = "application/json";
inline constexpr std::string_view package_media_type = "application/octet-stream";

// The system this program was built for: the first half of its manifest keys
// ("windows-x86_64-nsis") and the {{target}} of an endpoint template.
#if defined(_WIN32)
inline constexpr std::string_view target_os = "windows";
#else
inline constexpr std::string_view target_os = "linux";
#endif

// The architecture this program was built for: a package for it is what can
// replace it.
#if defined(__x86_64__)
inline constexpr std::string_view build_arch = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view build_arch = "aarch64";
#elif defined(__i386__)
inline constexpr std::string_view build_arch = "i686";
#elif defined(__arm__)
inline constexpr std::string_view build_arch = "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
inline constexpr std::string_view build_arch = "riscv64";
#else
#error "unknown target architecture"
#endif

// Far above any real manifest or package, far below the memory of the
// machines the launcher runs on.
inline constexpr std::size_t max_manifest_bytes = std::size_t{1} << 20;
inline constexpr std::size_t max_package_bytes = std::size_t{512} << 20;

// No request has an overall timeout (a slow line may take long for a big
// package); one that moves fewer than low_speed_bytes in low_speed_window
// is abandoned. No real connection stays that slow for a minute.
inline constexpr std::size_t low_speed_bytes = 1024;
inline constexpr std::chrono::seconds low_speed_window{60};

struct TemplateValues {
    std::string_view current_version;
    std::string_view target = target_os;
    std::string_view arch = build_arch;
    InstallerKind installer_kind = InstallerKind::unknown;
};

// The version as it goes into an endpoint URL: control characters
// (U+0000-U+001F, U+007F), "+" and every non-ASCII byte percent-encoded.
std::string encode_version(std::string_view version);

// Replaces the placeholders of an endpoint template, the percent-encoded
// forms first, each at every occurrence, in a fixed order.
std::string fill_endpoint_template(std::string_view endpoint_template,
                                   const TemplateValues& values);

using Headers = std::vector<std::pair<std::string, std::string>>;

// `configured` plus Accept (unless `configured` has one, in any letter case)
// and User-Agent.
Headers check_request_headers(const Headers& configured = {});
Headers download_request_headers(const Headers& configured = {});

}  // namespace orrimba::update

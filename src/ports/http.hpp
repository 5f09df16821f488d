// HTTP GET for the updater: a blocking request on the calling thread, its
// body streamed to the caller, bounded in size and in how slowly it may move.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/expected.hpp"

namespace orrimba::ports {

enum class WebScheme { http, https };

// The scheme of a URL that starts "http://" or "https://" (in any case).
inline std::optional<WebScheme> web_scheme(std::string_view url) {
    auto starts = [url](std::string_view prefix) {
        if (url.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            const char c = url[i];
            if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != prefix[i]) {
                return false;
            }
        }
        return true;
    };
    if (starts("https://")) return WebScheme::https;
    if (starts("http://")) return WebScheme::http;
    return std::nullopt;
}

// Where every HTTP client lets a redirect lead: a request that started on
// https stays on https, so that what was asked for over TLS never comes over
// plain http; only one that started on plain http (a test's endpoint) may
// lead to either. Nothing else is followed.
enum class RedirectSchemes { https_only, http_and_https };

inline RedirectSchemes redirect_schemes(std::string_view first_url) {
    return web_scheme(first_url) == WebScheme::http ? RedirectSchemes::http_and_https
                                                    : RedirectSchemes::https_only;
}

// Whether a redirect to `target_url` (absolute) is followed in a request that
// started at `first_url`.
inline bool redirect_allowed(std::string_view first_url, std::string_view target_url) {
    const auto target = web_scheme(target_url);
    if (!target) return false;
    return *target == WebScheme::https ||
           redirect_schemes(first_url) == RedirectSchemes::http_and_https;
}

struct HttpRequest {
    std::string url;  // http or https; any other scheme is refused
    std::vector<std::pair<std::string, std::string>> headers;
    // A body longer than this fails the request, whether the response
    // announces it or not.
    std::size_t max_body_bytes = 0;
    // A transfer that moves fewer than low_speed_bytes in low_speed_window
    // fails. There is no overall timeout.
    std::size_t low_speed_bytes = 0;
    std::chrono::seconds low_speed_window{0};
};

struct HttpHead {
    int status = 0;
    std::optional<std::uint64_t> content_length;  // as announced, when it was
};

enum class BodyWanted { read, skip };

// Where a response goes. `head` comes once, for the final response (after
// redirects), before any of its body; `skip` ends the transfer there. `body`
// gets the body in pieces, in order; false ends the transfer as a failure.
// `keep_going`, when set, is also asked while the transfer waits for data, a
// few times a second: false ends it as a failure without waiting for more.
struct HttpSink {
    std::function<BodyWanted(const HttpHead&)> head;
    std::function<bool(std::span<const std::byte>)> body;
    std::function<bool()> keep_going;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;

    // Sends a GET and waits for the whole response. Succeeds with the head
    // once the body has been read to its end (or skipped); fails when no
    // complete response came: no connection, TLS, a redirect that
    // redirect_allowed() refuses, a body over the limit or too slow, or a
    // sink that said stop. Other redirects are followed. https verifies the
    // server with the system's certificate store. Any thread.
    virtual expected<HttpHead, std::string> get(const HttpRequest& request, HttpSink& sink) = 0;
};

}  // namespace orrimba::ports

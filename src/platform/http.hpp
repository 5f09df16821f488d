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
#include <utility>
#include <vector>

#include "util/expected.hpp"

namespace orrimba::platform {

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
    // complete response came: no connection, TLS, a redirect to another
    // scheme, a body over the limit or too slow, or a sink that said stop.
    // Redirects are followed. https verifies the server with the system's
    // certificate store. Any thread.
    virtual expected<HttpHead, std::string> get(const HttpRequest& request, HttpSink& sink) = 0;
};

}  // namespace orrimba::platform

// URL records after the WHATWG URL Standard, and the
// application/x-www-form-urlencoded codec.
//
// Every decision about who may call a host command, which page a window may
// show and which link leaves for the system browser rests on this parser, so
// it follows the Standard exactly and never throws or crashes: a failure is a
// value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/expected.hpp"

namespace orrimba::url {

struct Url {
    std::string scheme;  // lower case, without the ":"
    std::string username;
    std::string password;
    std::optional<std::string> host;    // serialised host (domain, "[v6]", IPv4 dotted, opaque)
    std::optional<std::uint16_t> port;  // absent when none or the scheme's default
    bool has_opaque_path = false;
    std::vector<std::string> path;  // segments; with an opaque path, exactly one element
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool is_special() const;

    // Serialisations as the URL API exposes them.
    std::string href() const;
    std::string origin() const;         // "null" for opaque origins
    std::string protocol() const;       // scheme + ":"
    std::string host_and_port() const;  // "host" member: host[:port], "" without host
    std::string hostname() const;       // "" without host
    std::string port_string() const;    // "" without port
    std::string pathname() const;
    std::string search() const;  // "" or "?" + query (empty query gives "")
    std::string hash() const;    // "" or "#" + fragment (empty fragment gives "")

    // Field by field.
    friend bool operator==(const Url&, const Url&) = default;
};

struct ParseError {
    std::string message;
};

// Basic URL parser without state override. `base` may be null. Input bytes
// are read as UTF-8, invalid sequences replaced by U+FFFD; any input gives a
// URL or an error, never an exception.
expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

// Convenience: parse `input` against a base given as text; fails when the
// base itself does not parse.
expected<Url, ParseError> parse(std::string_view input, std::string_view base);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded parser: percent-decoding, "+" to space,
// invalid UTF-8 replaced by U+FFFD.
QueryPairs form_urlencoded_parse(std::string_view input);

// application/x-www-form-urlencoded serializer (UTF-8).
std::string form_urlencoded_serialize(const QueryPairs& pairs);

}  // namespace orrimba::url

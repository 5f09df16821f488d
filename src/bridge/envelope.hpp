// The text that travels between a page and the launcher for one host command
// call. A request is a JSON object {"command": NAME, "args": {...}}; the
// answer is {"ok": RESULT} or {"error": TEXT}, which the page-side script
// turns into a resolved or rejected Promise.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/expected.hpp"

namespace orrimba::bridge {

using Json = nlohmann::ordered_json;
using Answer = expected<Json, std::string>;

inline constexpr std::string_view error_malformed_call = "malformed call";
inline constexpr std::string_view error_call_too_large = "call too large";

// The largest request text, in bytes, that is parsed at all: every real call
// is a few hundred bytes, and a larger one would be parsed whole into memory
// (and on the main thread) before any of its checks.
inline constexpr std::size_t max_call_bytes = std::size_t{1} << 20;

struct Request {
    std::string command;
    Json args;  // the page's argument object; anything else is an argument error later
};

// The request in `text`, or error_malformed_call when it is not an object
// with a string "command". A missing "args" is an empty object. A text longer
// than max_call_bytes is error_call_too_large, unread.
expected<Request, std::string> parse_request(std::string_view text);

// The answer as the text the page-side script reads. Invalid UTF-8 in the
// result is replaced, never passed on.
std::string write_answer(const Answer& answer);

}  // namespace orrimba::bridge

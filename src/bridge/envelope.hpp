// The text that travels between a page and the launcher for one host command
// call. A request is a JSON object {"command": NAME, "args": {...}}; the
// answer is {"ok": RESULT} or {"error": TEXT}, which the page-side script
// turns into a resolved or rejected Promise.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/expected.hpp"

namespace orrimba::bridge {

using Json = nlohmann::ordered_json;
using Answer = expected<Json, std::string>;

inline constexpr std::string_view error_malformed_call = "malformed call";

struct Request {
    std::string command;
    Json args;  // the page's argument object; anything else is an argument error later
};

// The request in `text`, or error_malformed_call when it is not an object
// with a string "command". A missing "args" is an empty object.
expected<Request, std::string> parse_request(std::string_view text);

// The answer as the text the page-side script reads. Invalid UTF-8 in the
// result is replaced, never passed on.
std::string write_answer(const Answer& answer);

}  // namespace orrimba::bridge

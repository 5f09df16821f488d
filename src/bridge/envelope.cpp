#include "bridge/envelope.hpp"

namespace orrimba::bridge {

expected<Request, std::string> parse_request(std::string_view text) {
    if (text.size() > max_call_bytes) return unexpected(std::string(error_call_too_large));
    auto request = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!request.is_object()) return unexpected(std::string(error_malformed_call));
    auto command = request.find("command");
    if (command == request.end() || !command->is_string()) {
        return unexpected(std::string(error_malformed_call));
    }
    Request out;
    out.command = command->get<std::string>();
    auto args = request.find("args");
    out.args = args == request.end() ? Json::object() : std::move(*args);
    return out;
}

std::string write_answer(const Answer& answer) {
    // Written by hand around the result so the result is serialised once,
    // straight into the answer text.
    std::string text = answer ? "{\"ok\":" : "{\"error\":";
    const Json& value = answer ? *answer : Json(answer.error());
    text += value.dump(-1, ' ', false, Json::error_handler_t::replace);
    text += '}';
    return text;
}

}  // namespace orrimba::bridge

#include "bridge/caller_check.hpp"

#include "config/config.hpp"
#include "config/shop_origin.hpp"
#include "url/url.hpp"

namespace orrimba::bridge {

namespace {

// The URL the calling web view shows now, as the engine reports it; never
// anything the call itself carries.
std::optional<url::Url> page_of(const ports::Window& caller) {
    if (caller.label() != config::main_window_label) return std::nullopt;
    auto current = caller.current_url();
    if (!current) return std::nullopt;
    auto parsed = url::parse(*current);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

}  // namespace

std::string unknown_command_error(std::string_view command) {
    return "unknown command " + std::string(command);
}

std::string argument_error(std::string_view command, std::string_view key,
                           ArgumentProblem problem) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
           (problem == ArgumentProblem::missing ? "missing required key" : "expected a string");
}

bool matches_remote_page_pattern(const url::Url& u) { return config::is_on_shop_origin(u); }

bool access_allowed(const ports::Window& caller) {
    auto page = page_of(caller);
    return page && matches_remote_page_pattern(*page);
}

expected<void, std::string> check_caller(const ports::Window& caller) {
    auto page = page_of(caller);
    if (!page || !config::is_shop_url(*page)) return unexpected(std::string(error_forbidden));
    return {};
}

}  // namespace orrimba::bridge

#include "shell/access.hpp"

#include "shell/config.hpp"
#include "url/url.hpp"

namespace orrimba::shell {

std::string unknown_command_error(std::string_view command) {
    return "unknown command " + std::string(command);
}

std::string argument_error(std::string_view command, std::string_view key, bool missing) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + (missing ? "missing required key" : "expected a string");
}

bool matches_remote_page_pattern(const url::Url& u) {
    static const auto shop = url::parse(config::shop_origin);
    return shop && u.scheme == shop->scheme && u.host && shop->host && *u.host == *shop->host &&
           !u.port && !u.has_opaque_path;
}

bool access_allowed(const platform::Window& caller) {
    if (caller.label() != config::main_window_label) return false;
    auto current = caller.current_url();
    if (!current) return false;
    auto parsed = url::parse(*current);
    return parsed && matches_remote_page_pattern(*parsed);
}

}  // namespace orrimba::shell

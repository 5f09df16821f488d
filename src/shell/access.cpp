/*
 * Grants or refuses a page's host calls and words the errors for calls that cannot be served. A
 * caller passes only when its window label, its readable current URL and that URL's origin all
 * check out.
 */
#include "shell/access.hpp"

#include "library/bridge.hpp"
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

bool matches_remote_page_pattern(const url::Url& u) { return bridge::is_on_shop_origin(u); }

bool access_allowed(const platform::Window& caller) {
    if (caller.label() != config::main_window_label) return false;
    // Asked afresh on each call, since the window may have navigated since.
    auto current = caller.current_url();
    if (!current) return false;
    auto parsed = url::parse(*current);
    return parsed && matches_remote_page_pattern(*parsed);
}

}  // namespace orrimba::shell

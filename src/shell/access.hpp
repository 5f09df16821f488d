// The shell's own side of page-to-host calls: the access rule that grants the
// host commands, and the shell's error texts.
#pragma once

#include <string>
#include <string_view>

#include "platform/shell.hpp"

namespace orrimba::url {
struct Url;
}

namespace orrimba::shell {

// The same word the bridge's caller check answers: to a page, a refusal by
// the access rule and by the caller check mean the same thing.
inline constexpr std::string_view access_refused_error = "forbidden";

std::string unknown_command_error(std::string_view command);
std::string argument_error(std::string_view command, std::string_view key, bool missing);

// Does `u` match the remote page pattern (the shop origin followed by "*")?
// https, the shop's host, the default port, any path, query and fragment.
bool matches_remote_page_pattern(const url::Url& u);

// The access rule: the five commands are granted together to pages matching
// the remote page pattern in the window labelled "main", and to nothing else.
bool access_allowed(const platform::Window& caller);

}  // namespace orrimba::shell

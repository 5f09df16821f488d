// Who may call the host commands, and the refusals pages get.
//
// Two checks run on every call, in this order, and both answer "forbidden":
// - the access rule grants the five commands together to pages matching the
//   remote page pattern (the shop origin followed by "*") in the window
//   labelled "main";
// - the caller check then asks the calling web view for the page it shows
//   now and requires a shop URL.
// They differ on user name and password: a pattern match looks at scheme,
// host, port and path only, so "https://user@<shop>/" passes the access rule,
// while the caller check refuses any URL that carries credentials.
#pragma once

#include <string>
#include <string_view>

#include "ports/desktop.hpp"
#include "util/expected.hpp"

namespace orrimba::url {
struct Url;
}

namespace orrimba::bridge {

inline constexpr std::string_view error_forbidden = "forbidden";

std::string unknown_command_error(std::string_view command);

enum class ArgumentProblem { missing, not_a_string };
std::string argument_error(std::string_view command, std::string_view key, ArgumentProblem problem);

// Does `u` match the remote page pattern? https, the shop's host, the default
// port, any path, query and fragment.
bool matches_remote_page_pattern(const url::Url& u);

// The access rule. Main thread.
bool access_allowed(const ports::Window& caller);

// The caller check. Main thread.
expected<void, std::string> check_caller(const ports::Window& caller);

}  // namespace orrimba::bridge

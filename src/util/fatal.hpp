// Ending the process on a condition the launcher cannot go on from.
#pragma once

#include <string_view>

namespace orrimba::util {

// Ends the process with a message on standard error. Used only for the few
// conditions that stop the launcher ("static url", ...).
[[noreturn]] void fatal(std::string_view message);

}  // namespace orrimba::util

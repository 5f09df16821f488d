// Ending the process outside the normal exit of the event loop.
#pragma once

#include <string_view>

namespace orrimba::util {

// Ends the process with a message on standard error. Used only for the few
// conditions that stop the launcher ("static url", ...).
[[noreturn]] void fatal(std::string_view message);

// Ends the process at once with `status`, bypassing the normal exit: no exit handlers run and
// nothing the normal exit saves (the main window's geometry) is written. The update hand-over
// ends the launcher this way once the installer has started.
[[noreturn]] void end_process_now(int status);

}  // namespace orrimba::util

// Ending the process outside the normal exit of the event loop.
#pragma once

#include <string_view>

namespace orrimba::util {

// Ends the process, with a non-zero status, with a message on standard error
// and, once a reporter is set, shown to the user by it. Used only for the few
// conditions that stop the launcher ("static url", a data folder that cannot
// be made, ...).
[[noreturn]] void fatal(std::string_view message);

// Shows a fatal error to the user (a GUI program's standard error goes
// nowhere) and returns when the user has seen it. Any thread.
using FatalReporter = void (*)(std::string_view message);

// Set by the platform once it can show a dialog.
void set_fatal_reporter(FatalReporter report);

// Ends the process at once with `status`, bypassing the normal exit: no exit handlers run and
// nothing the normal exit saves (the main window's geometry) is written. The update hand-over
// ends the launcher this way once the installer has started.
[[noreturn]] void end_process_now(int status);

}  // namespace orrimba::util

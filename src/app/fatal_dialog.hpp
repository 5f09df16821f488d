// What the user is shown when the launcher cannot start or go on: the same
// dialog on every desktop.
#pragma once

#include <string_view>

#include "ports/dialogs.hpp"

namespace orrimba::app {

// In Thai, naming the program and that it has to stop, with `detail` (the
// error, in English, as the log has it) below for support to read.
ports::MessageDialog fatal_error_dialog(std::string_view detail);

}  // namespace orrimba::app

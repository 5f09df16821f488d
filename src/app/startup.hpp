// The start-up routine: assembles the desktop's services, registers the
// state objects, installs the command bridge and the setup hook, builds the
// configuration and runs the event loop.
#pragma once

#include <string>
#include <vector>

#include "platform/runtime.hpp"

namespace orrimba::app {

// Never returns: the process ends when the last window has closed.
[[noreturn]] void run_launcher(platform::Runtime& runtime, std::vector<std::string> arguments);

}  // namespace orrimba::app

// The start-up routine: assembles the desktop's services, registers the
// state objects, installs the command bridge and the setup hook, builds the
// configuration and runs the event loop.
#pragma once

#include <string>
#include <vector>

#include "ports/runtime.hpp"
#include "updater/updater.hpp"

namespace orrimba::app {

// Never returns: the process ends when the last window has closed.
// Without `update_ports` the launcher never checks for updates.
[[noreturn]] void run_launcher(ports::Runtime& runtime, std::vector<std::string> arguments,
                               updater::Ports update_ports = {});

}  // namespace orrimba::app

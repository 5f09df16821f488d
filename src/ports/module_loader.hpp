// Loading the launcher's GUI module, which holds everything but the
// single-instance guard.
#pragma once

#include <string>

#include "util/expected.hpp"

namespace orrimba::ports {

// The module's entry point, taking the C arguments the module expects.
using ModuleEntry = void*;

// Finds `module_name` beside the running executable (a build folder) or in
// ../lib/orrimba/ beside it (an installed layout), loads it and looks up
// `entry_name`. The error says what went wrong, for the user.
expected<ModuleEntry, std::string> load_module_entry(const std::string& module_name,
                                                     const std::string& entry_name);

}  // namespace orrimba::ports

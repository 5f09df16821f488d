// ShellExecuteExW with the "open" verb, shared by the browser opener and the
// installer hand-off.
#pragma once

#include <string>
#include <string_view>

#include "util/expected.hpp"

namespace orrimba::platform::win32 {

// Opens `target` (a URL, a document or a program) as the shell does for a
// double click, with `parameters` as the program's command line when
// `target` is a program. Waits until the shell has started what opens it
// (no asynchronous hand-over that outlives the call) and shows no error box
// of its own: a shell error comes back as its text. UTF-8 in.
expected<void, std::string> shell_open(std::string_view target, std::string_view parameters = {});

}  // namespace orrimba::platform::win32

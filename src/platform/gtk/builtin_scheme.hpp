// The launcher's own URL scheme on the web context: files compiled into the
// program, served under one local origin.
#pragma once

#include <webkit2/webkit2.h>

namespace orrimba::platform::gtk::builtin_scheme {

void register_on(WebKitWebContext* context);

}  // namespace orrimba::platform::gtk::builtin_scheme

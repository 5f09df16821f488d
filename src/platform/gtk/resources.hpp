// Files compiled into the module (GResource): the page-interface scripts,
// the icons and the offline page.
#pragma once

#include <glib.h>

#include <optional>
#include <string>
#include <string_view>

namespace orrimba::platform::gtk::resources {

// The bytes of a compiled-in file, by its path in the source tree
// ("src/platform/gtk/js/bridge_page.js"), or nullopt when there is none.
std::optional<std::string> load(std::string_view path);

// Sets the icons every window of the launcher shows.
void set_default_window_icons();

}  // namespace orrimba::platform::gtk::resources

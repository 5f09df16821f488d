// What a page's own scripts may ask of the window besides navigations:
// script dialogs and printing. See page_world_guard.cpp.
#pragma once

#include <webkit2/webkit-web-extension.h>

namespace orrimba::platform::gtk::webext {

// Puts the guard into the page's own script world of every frame of this
// web process, before any of the frame's scripts run.
void install_page_world_guard();

}  // namespace orrimba::platform::gtk::webext

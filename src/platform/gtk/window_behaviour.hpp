// What users expect of a web-view window beyond its pages: reload, history and
// zoom keys, the trimmed context menu, and downloads (only those the user
// clicked for in a shop page, with a bar that says they arrived).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace orrimba::platform::gtk {

// Connects the behaviour to `view` (it lives as long as the view) and returns
// the widget to put in the window in its place: the view with the download
// bar over it. Call before any other "decide-policy" handler is connected, so
// that downloads are decided first.
GtkWidget* attach_window_behaviour(WebKitWebView* view, WebKitWebContext* context);

}  // namespace orrimba::platform::gtk

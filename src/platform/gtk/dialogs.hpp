// Native message dialogs.
#pragma once

#include <gtk/gtk.h>

#include "platform/desktop.hpp"

namespace orrimba::platform::gtk::dialogs {

// Shows `dialog` modal to `owner` (when given) without blocking the loop;
// `answer` runs once with the chosen button, or nullopt for Escape and the
// close box.
void show_message(GtkWindow* owner, MessageDialog dialog, DialogAnswer answer);

// Answers every dialog still open as its close box would. A modal dialog holds
// GTK's grab, and while it does, close requests to its owner are dropped.
void dismiss_all();

}  // namespace orrimba::platform::gtk::dialogs

// A web view's script dialogs in the launcher's own dialog, owned by its
// window (browsing::ScriptDialogGate decides which are shown).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "browsing/script_dialogs.hpp"

namespace orrimba::platform::gtk::script_dialogs {

// Handles `view`'s "script-dialog" signal for as long as `window` lives:
// every dialog is answered, shown or not; none is the engine's own.
void attach(WebKitWebView* view, GtkWindow* window);

}  // namespace orrimba::platform::gtk::script_dialogs

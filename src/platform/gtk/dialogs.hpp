// Native message dialogs.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "ports/desktop.hpp"

namespace orrimba::platform::gtk::dialogs {

// Shows `dialog` modal to `owner` (when given) without blocking the loop;
// `answer` runs once with the chosen button, or nullopt for Escape and the
// close box.
void show_message(GtkWindow* owner, ports::MessageDialog dialog, ports::DialogAnswer answer);

// Shows `dialog` and returns when the user has closed it (a nested loop). Main thread.
void run_message(const ports::MessageDialog& dialog);

// Shows a progress window modal to `owner` (when given): a message, a bar (a
// pulsing one while the share is unknown), a detail line and the cancel
// button. The button, Escape and the close box close it and call `cancelled`.
std::unique_ptr<ports::ProgressWindow> show_progress(GtkWindow* owner, ports::ProgressDialog dialog,
                                                     ports::ProgressState state,
                                                     ports::ProgressCancel cancelled);

// Answers every dialog still open as its close box would. A modal dialog holds
// GTK's grab, and while it does, close requests to its owner are dropped.
void dismiss_all();

}  // namespace orrimba::platform::gtk::dialogs

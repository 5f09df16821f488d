// The web process's early decision on top-level navigations that a user
// starts from the page: link activations and form submissions. See
// navigation_gate.cpp.
#pragma once

#include <webkit2/webkit-web-extension.h>

#include <string>

namespace orrimba::platform::gtk::webext {

// Whether a page belongs to a main window.
using IsMainPage = bool (*)(WebKitWebPage*);
// Tells the UI process that a top-level navigation to `uri` was refused, so
// that it carries out the rest of the policy (system browser, sign-in).
using ReportRefused = void (*)(WebKitWebPage*, const char* uri, bool user_action);

// The address of the document the page's main frame shows now (not the one
// it is about to load), read in the gate's world where page scripts cannot
// change what it reads; empty when unknown.
std::string shown_document(WebKitWebPage* page);

// Whether the user pressed a key or button in a frame of another site of the
// page just now (within a second); spends that input, so that it lets one
// navigation of the top through.
bool take_outside_input(WebKitWebPage* page);

// Puts the gate into every frame of every page of this web process, in a
// script world of its own.
void install_navigation_gate(WebKitWebExtension* extension, IsMainPage is_main_page,
                             ReportRefused report_refused);

}  // namespace orrimba::platform::gtk::webext

// Script dialogs and printing asked for by the page's own scripts, before
// the web view sees them: the script both web views put into every frame, in
// the page's own world, before any script of the frame runs.
//
// The launcher has no address bar: a dialog or a print dialog from a frame of
// another site (an ad, an embedded player) would look like the shop's own.
// A frame that is not the shop's gets alert, confirm, prompt and print that
// return at once, as in a sandboxed frame without allow-modals, and its
// beforeunload listeners never run. The shop's own pages keep their dialogs
// (the launcher shows them in its own dialog) and print only while the
// user's activation lasts: a script on its own prints nothing.
//
// The functions it puts in place are not configurable, and the originals stay
// in its closure. Child frames (about:blank ones included, which a script
// could use for fresh originals) get the same when their window is set up.
#pragma once

#include <string>
#include <string_view>

namespace orrimba::browsing {

// A function expression of one boolean, whether the frame is the shop's.
std::string_view page_guard_script();

// A script that decides by the document's own origin (an about:blank frame
// has its creator's), for a web view that runs the same text in every frame.
std::string page_guard_for_origin(std::string_view shop_origin);

}  // namespace orrimba::browsing

// Script dialogs and printing from the page's own world.
//
// The launcher has no address bar: a dialog or a print dialog from a frame of
// another site (an ad, an embedded player) would look like the shop's own.
// A frame that is not a shop page therefore gets alert, confirm, prompt and
// print that return at once, as in a sandboxed frame without allow-modals,
// and its beforeunload handlers never run (they could hold the window with a
// dialog). The shop's own pages keep their dialogs (the UI process shows
// them in its own dialog) and may print only while the user's activation
// lasts: a script on its own prints nothing.
//
// This runs in the page's world when the frame's window object is set up,
// before any script of the frame: the functions it puts in place are not
// configurable, and the originals stay in its closure. A frame's child
// frames (about:blank ones included, which a script could use for fresh
// originals) get the same when their own window object is set up; only a
// frame whose address is a shop page counts as the shop's.
#include "platform/gtk/webext/page_world_guard.hpp"

#include "config/shop_origin.hpp"
#include "url/url.hpp"

namespace orrimba::platform::gtk::webext {

namespace {

constexpr const char* guard_script = R"js(
((shop) => {
  "use strict";
  const define = (name, value) => {
    Object.defineProperty(window, name,
                          {value, writable: false, enumerable: true, configurable: false});
  };
  if (!shop) {
    define("alert", function alert() {});
    define("confirm", function confirm() { return false; });
    define("prompt", function prompt() { return null; });
    define("print", function print() {});
    // First in line on this window: no later beforeunload listener runs.
    window.addEventListener("beforeunload", (event) => event.stopImmediatePropagation(), true);
    return;
  }
  const print = window.print;
  const activation = navigator.userActivation;
  const descriptor = activation &&
      Object.getOwnPropertyDescriptor(Object.getPrototypeOf(activation), "isActive");
  const is_active = descriptor && descriptor.get;
  define("print", function print_if_asked() {
    if (is_active && is_active.call(activation)) print.call(window);
  });
})
)js";

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage*, WebKitFrame* frame, gpointer) {
    JSCContext* context = webkit_frame_get_js_context(frame);
    if (!context) return;
    const char* uri = webkit_frame_get_uri(frame);
    auto address = uri ? url::parse(uri) : std::nullopt;
    const bool shop = address && config::is_shop_url(*address);
    JSCValue* setup = jsc_context_evaluate(context, guard_script, -1);
    if (jsc_value_is_function(setup)) {
        JSCValue* done = jsc_value_function_call(setup, G_TYPE_BOOLEAN, shop, G_TYPE_NONE);
        g_object_unref(done);
    }
    if (JSCException* exception = jsc_context_get_exception(context)) {
        g_warning("page world guard: %s", jsc_exception_get_message(exception));
        jsc_context_clear_exception(context);
    }
    g_object_unref(setup);
    g_object_unref(context);
}

}  // namespace

void install_page_world_guard() {
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
}

}  // namespace orrimba::platform::gtk::webext

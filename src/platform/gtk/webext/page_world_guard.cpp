// The page guard (browsing/page_guard.hpp) in every frame of this web
// process. A frame counts as the shop's only when its own address is a shop
// page: an about:blank frame, even one the shop made, gets no dialogs.
#include "platform/gtk/webext/page_world_guard.hpp"

#include <string>

#include "browsing/page_guard.hpp"
#include "config/shop_origin.hpp"
#include "url/url.hpp"

namespace orrimba::platform::gtk::webext {

namespace {

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage*, WebKitFrame* frame, gpointer) {
    JSCContext* context = webkit_frame_get_js_context(frame);
    if (!context) return;
    const char* uri = webkit_frame_get_uri(frame);
    auto address = url::parse(uri ? uri : "");
    const bool shop = address && config::is_shop_url(*address);
    static const std::string script(browsing::page_guard_script());
    JSCValue* setup = jsc_context_evaluate(context, script.c_str(), -1);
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

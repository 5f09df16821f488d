// Decides a page's top-level navigations before the engine starts them.
//
// Once a top-level navigation passes the UI process's policy, the engine
// stops every load of the current document before the guard's send-request
// rewrite can refuse it: the page survives but its fetches, polls and image
// loads fail. So what the page's user starts (a link activation, a form
// submission) is decided here first, while the event is being dispatched:
// a refused one has its default action cancelled and never starts.
//
// The gate lives in a script world of its own, in every frame (a frame's
// links may target the top), listening first in the capture phase on the
// window; page scripts cannot reach that world, so they can neither remove
// it nor change what it reads. The verdict is the navigation rules compiled
// in (links::navigation_verdict); the UI process, told of a refusal, carries
// out its effect once.
//
// Still decided only by the guard's rewrite, and so still losing the page's
// loads when refused:
// - server redirects of an admitted navigation to a refused URL;
// - navigations started by script: location.href = ..., location.assign(),
//   form.submit() (no submit event), a frame's script navigating the top;
// - meta refresh, and links inside a closed shadow root (the window's
//   listener does not see their nodes);
// - a submission whose fields the page changes between the gate's reading
//   and the engine's (the formdata event): the gate may then judge another
//   URL; whatever it lets through, the guard judges again.
//
// Not the Navigation API's cancellable "navigate" event: in this engine it is
// a feature for testing, off by default, and turning it on would hand every
// shop page a half-finished window.navigation; it is also not fired for a
// navigation started by a document of another origin (an outside frame's
// link to the top), so it would cover less than this gate.
//
// A page that cancels a click on a refused link itself (a client-side
// router, say) still gets the refusal's effect: the gate decides first.
//
// Modified clicks (new window, download) go the engine's new-window path, and
// non-http(s) URLs are refused in the UI process's policy decision, which
// already comes before any load is stopped.
#include "platform/gtk/webext/navigation_gate.hpp"

#include "links/navigation_rules.hpp"
#include "platform/gtk/webext/navigation_gate_script.hpp"
#include "url/url.hpp"

namespace orrimba::platform::gtk::webext {

namespace {

// Not the page interface's world: nothing of the gate mixes with it.
constexpr const char* gate_world_name = "orrimba-navigation-gate";

WebKitWebExtension* gate_extension = nullptr;
IsMainPage gate_is_main_page = nullptr;
ReportRefused gate_report_refused = nullptr;

// `decide` in the gate's world: true when the navigation may go ahead.
gboolean decide(const char* uri, gpointer data) {
    const guint64 page_id = *static_cast<guint64*>(data);
    WebKitWebPage* page = webkit_web_extension_get_page(gate_extension, page_id);
    if (!page || !uri) return FALSE;
    const auto kind = gate_is_main_page(page) ? WindowKind::main : WindowKind::other;
    auto target = url::parse(uri);
    if (target && links::navigation_verdict(kind, *target) == links::NavigationVerdict::perform) {
        return TRUE;
    }
    gate_report_refused(page, uri);
    return FALSE;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    if (!context) return;
    JSCValue* decide_function = jsc_value_new_function(
        context, "decide", G_CALLBACK(decide), new guint64(webkit_web_page_get_id(page)),
        [](gpointer id) { delete static_cast<guint64*>(id); }, G_TYPE_BOOLEAN, 1, G_TYPE_STRING);
    JSCValue* setup = jsc_context_evaluate(context, navigation_gate_script, -1);
    if (jsc_value_is_function(setup)) {
        JSCValue* done =
            jsc_value_function_call(setup, JSC_TYPE_VALUE, decide_function, G_TYPE_NONE);
        g_object_unref(done);
    }
    if (JSCException* exception = jsc_context_get_exception(context)) {
        // Without the gate in this document the guard still decides.
        g_warning("navigation gate: %s", jsc_exception_get_message(exception));
        jsc_context_clear_exception(context);
    }
    g_object_unref(setup);
    g_object_unref(decide_function);
    g_object_unref(context);
}

}  // namespace

void install_navigation_gate(WebKitWebExtension* extension, IsMainPage is_main_page,
                             ReportRefused report_refused) {
    gate_extension = extension;
    gate_is_main_page = is_main_page;
    gate_report_refused = report_refused;
    // Kept for the life of the web process.
    WebKitScriptWorld* world = webkit_script_world_new_with_name(gate_world_name);
    g_signal_connect(world, "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
}

}  // namespace orrimba::platform::gtk::webext

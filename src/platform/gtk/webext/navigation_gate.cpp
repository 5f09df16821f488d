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
// A frame's link or form that targets the top is judged in that frame. The
// engine lets a frame navigate the top only under its own rules (the frame's
// origin, the user's activation, a sandbox's allow-top-navigation tokens),
// which a refusal here would otherwise bypass: an outside frame's script
// could click a target=_top link, or requestSubmit() a form (its submit event
// counts as trusted), and open the browser as often as it likes. So a frame
// of another origin needs the user's own input in it, spent by the
// navigation, and then, like a frame of the top's origin, the engine's
// consent: the gate navigates the top to a question address that only the
// UI process sees, and only the engine's letting that through carries out
// the refusal's effect. The sandbox flags are known to the engine alone.
//
// Modified clicks (new window, download) go the engine's new-window path, and
// non-http(s) URLs are refused in the UI process's policy decision, which
// already comes before any load is stopped.
#include "platform/gtk/webext/navigation_gate.hpp"

#include <sys/random.h>

#include <map>
#include <mutex>
#include <string>

#include "links/navigation_rules.hpp"
#include "platform/gtk/webext/navigation_gate_script.hpp"
#include "platform/gtk/webext/protocol.hpp"
#include "url/url.hpp"

namespace orrimba::platform::gtk::webext {

namespace {

// Not the page interface's world: nothing of the gate mixes with it.
constexpr const char* gate_world_name = "orrimba-navigation-gate";

constexpr const char* answer_go = "go";
constexpr const char* answer_stop = "stop";

WebKitWebExtension* gate_extension = nullptr;
WebKitScriptWorld* gate_world = nullptr;

// The address of each page's main-frame document, as its window object is set
// up for it: the document the page shows until the next one commits.
std::mutex shown_mutex;
std::map<guint64, std::string> shown;  // by page id

// When the user last pressed a key or button in a frame of another site of
// each page, until a navigation of the top spends it.
std::map<guint64, gint64> outside_input;  // by page id, g_get_monotonic_time(); guarded by shown_mutex
// How long such an input lets the frame move the top: long enough for the
// script its event runs, short enough that a later script cannot use it.
constexpr gint64 outside_input_lifetime_us = 1'000'000;

// `input` in the gate's world: a trusted input event in a frame.
void note_input(const char* source, gpointer data) {
    if (!source || std::string_view(source) != "outside") return;
    std::lock_guard lock(shown_mutex);
    outside_input[*static_cast<guint64*>(data)] = g_get_monotonic_time();
}
IsMainPage gate_is_main_page = nullptr;
ReportRefused gate_report_refused = nullptr;

links::NavigationSource source_named(std::string_view name) {
    if (name == "top") return links::NavigationSource::top_document;
    if (name == "same-origin") return links::NavigationSource::same_origin_frame;
    return links::NavigationSource::outside_frame;
}

// 128 bits from the system's random source, as hex; empty if it fails.
std::string random_token() {
    unsigned char bytes[16];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return {};
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += digits[b >> 4];
        token += digits[b & 15];
    }
    return token;
}

void send_to_view(WebKitWebPage* page, const char* name, GVariant* parameters) {
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(name, parameters), nullptr,
                                         nullptr, nullptr);
}

// `decide` in the gate's world: see the script for its answers.
char* decide(const char* uri, const char* source, gboolean activated, gboolean link,
             gpointer data) {
    const guint64 page_id = *static_cast<guint64*>(data);
    WebKitWebPage* page = webkit_web_extension_get_page(gate_extension, page_id);
    if (!page || !uri || !source) return g_strdup(answer_stop);
    auto target = url::parse(uri);
    if (!target) return g_strdup(answer_stop);
    const auto kind = gate_is_main_page(page) ? ports::WindowKind::main : ports::WindowKind::other;
    const auto from = source_named(source);
    switch (links::early_decision(
        kind, *target, from,
        activated ? links::UserActivation::present : links::UserActivation::absent)) {
        case links::EarlyDecision::let_through:
            if (link && from == links::NavigationSource::top_document) {
                send_to_view(page, message_top_link, g_variant_new_string(uri));
            }
            return g_strdup(answer_go);
        case links::EarlyDecision::carry_out:
            gate_report_refused(page, uri, activated != FALSE);
            return g_strdup(answer_stop);
        case links::EarlyDecision::ask_engine: {
            const std::string token = random_token();
            if (token.empty()) return g_strdup(answer_stop);
            send_to_view(page, message_frame_asks, g_variant_new("(ssb)", token.c_str(), uri, activated));
            return g_strdup(question_address(token).c_str());
        }
        case links::EarlyDecision::refuse:
            break;
    }
    return g_strdup(answer_stop);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
    if (webkit_frame_is_main_frame(frame)) {
        const char* uri = webkit_frame_get_uri(frame);
        std::lock_guard lock(shown_mutex);
        shown[webkit_web_page_get_id(page)] = uri ? uri : "";
    }
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    if (!context) return;
    JSCValue* decide_function = jsc_value_new_function(
        context, "decide", G_CALLBACK(decide), new guint64(webkit_web_page_get_id(page)),
        [](gpointer id) { delete static_cast<guint64*>(id); }, G_TYPE_STRING, 4, G_TYPE_STRING,
        G_TYPE_STRING, G_TYPE_BOOLEAN, G_TYPE_BOOLEAN);
    JSCValue* input_function = jsc_value_new_function(
        context, "input", G_CALLBACK(note_input), new guint64(webkit_web_page_get_id(page)),
        [](gpointer id) { delete static_cast<guint64*>(id); }, G_TYPE_NONE, 1, G_TYPE_STRING);
    JSCValue* setup = jsc_context_evaluate(context, navigation_gate_script, -1);
    if (jsc_value_is_function(setup)) {
        JSCValue* done =
            jsc_value_function_call(setup, JSC_TYPE_VALUE, decide_function, JSC_TYPE_VALUE,
                                    input_function, G_TYPE_NONE);
        g_object_unref(done);
    }
    if (JSCException* exception = jsc_context_get_exception(context)) {
        // Without the gate in this document the guard still decides.
        g_warning("navigation gate: %s", jsc_exception_get_message(exception));
        jsc_context_clear_exception(context);
    }
    g_object_unref(setup);
    g_object_unref(decide_function);
    g_object_unref(input_function);
    g_object_unref(context);
}

}  // namespace

bool take_outside_input(WebKitWebPage* page) {
    if (!page) return false;
    std::lock_guard lock(shown_mutex);
    auto found = outside_input.find(webkit_web_page_get_id(page));
    if (found == outside_input.end()) return false;
    const bool fresh = g_get_monotonic_time() - found->second <= outside_input_lifetime_us;
    outside_input.erase(found);
    return fresh;
}

std::string shown_document(WebKitWebPage* page) {
    if (!page) return {};
    std::lock_guard lock(shown_mutex);
    auto found = shown.find(webkit_web_page_get_id(page));
    return found == shown.end() ? std::string() : found->second;
}

void install_navigation_gate(WebKitWebExtension* extension, IsMainPage is_main_page,
                             ReportRefused report_refused) {
    gate_extension = extension;
    gate_is_main_page = is_main_page;
    gate_report_refused = report_refused;
    // Kept for the life of the web process.
    gate_world = webkit_script_world_new_with_name(gate_world_name);
    g_signal_connect(gate_world, "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}

}  // namespace orrimba::platform::gtk::webext

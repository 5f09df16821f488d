/*
 * Connects web pages to the native side through WebKit script messages that expect an answer.
 * attach() loads two built-in scripts, registers the message handler in a separate script world,
 * injects one script into the page's own world and the other into the separate one, then connects
 * the signal. on_script_message() packs a message with the calling window and a reply function and
 * hands it to the deliver callback. The answer travels back through the post callback, possibly
 * after the signal handler has returned.
 */
#include "platform/gtk/page_bridge.hpp"

#include "platform/gtk/resources.hpp"

namespace orrimba::platform::gtk {

namespace {

constexpr const char* handler_name = "orrimba";
// The script world of the launcher's relay; page scripts cannot see it.
constexpr const char* world_name = "orrimba";

struct Scripts {
    std::string page;
    std::string relay;
};

// Loaded once per process, so a failed load is remembered too. One missing or empty script gives
// null even if the other loaded, because the two are only used as a pair.
const Scripts* scripts() {
    static const Scripts loaded{
        resources::load("src/platform/gtk/js/bridge_page.js").value_or(""),
        resources::load("src/platform/gtk/js/bridge_relay.js").value_or("")};
    return loaded.page.empty() || loaded.relay.empty() ? nullptr : &loaded;
}

void add_top_frame_script(WebKitUserContentManager* manager, const std::string& source,
                          const char* world) {
    // Top-level documents only: frames get neither the page interface nor
    // the relay, and cannot see the relay's world.
    WebKitUserScript* script =
        world
            ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

}  // namespace

PageBridge::PageBridge(WebKitUserContentManager* manager, std::weak_ptr<ports::Window> caller,
                       Deliver deliver, Post post)
    : manager_(GObjectPtr<WebKitUserContentManager>::ref(manager)),
      caller_(std::move(caller)),
      deliver_(std::move(deliver)),
      post_(std::move(post)) {}

// The signal carries a bare pointer to this object, and the manager can live on after it; a later
// message would otherwise reach freed memory.
PageBridge::~PageBridge() { g_signal_handlers_disconnect_by_data(manager_.get(), this); }

expected<std::unique_ptr<PageBridge>, ports::Error> PageBridge::attach(
    WebKitUserContentManager* manager, std::weak_ptr<ports::Window> caller, Deliver deliver,
    Post post) {
    const Scripts* page_scripts = scripts();
    if (!page_scripts) return unexpected(std::string("built-in scripts are missing"));
    // Registered before the scripts are added, so a failure leaves none of them on the manager.
    // WebKit refuses a name already taken in the same world, so a second attach() on one manager
    // ends here.
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            manager, handler_name, world_name)) {
        return unexpected(std::string("the page interface could not be registered"));
    }
    add_top_frame_script(manager, page_scripts->page, nullptr);
    add_top_frame_script(manager, page_scripts->relay, world_name);
    std::unique_ptr<PageBridge> bridge(
        new PageBridge(manager, std::move(caller), std::move(deliver), std::move(post)));
    // The part after "::" must equal handler_name, or the handler would never fire. Returning the
    // unique_ptr moves only the pointer, so the address given here stays valid.
    g_signal_connect(manager, "script-message-with-reply-received::orrimba",
                     G_CALLBACK(on_script_message), bridge.get());
    return bridge;
}

gboolean PageBridge::on_script_message(WebKitUserContentManager*, JSCValue* message,
                                       WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<PageBridge*>(data);
    GObjectPtr<JSCContext> context = GObjectPtr<JSCContext>::ref(jsc_value_get_context(message));
    // Keeps the reply alive after this handler returns. The posted task drops this one reference,
    // so `send` covers a single answer.
    webkit_script_message_reply_ref(reply);

    // One answer, on the main thread, as the text the relay parses.
    auto send = [post = self->post_, reply, context](std::string text) mutable {
        post([reply, context, text = std::move(text)] {
            JSCValue* value = jsc_value_new_string(context.get(), text.c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
            webkit_script_message_reply_unref(reply);
        });
    };

    try {
        ports::PageCall call;
        // Null once the window is gone; the call is delivered all the same.
        call.caller = self->caller_.lock();
        call.reply = std::move(send);
        if (jsc_value_is_string(message)) {
            GCharPtr text(jsc_value_to_string(message));
            call.request = text.get();
        }
        self->deliver_(std::move(call));
    } catch (...) {
        // Nothing throws out of a GLib callback; the reply may already be
        // gone with the call.
    }
    // TRUE tells WebKit that the reply is taken care of, even if it comes later.
    return TRUE;
}

}  // namespace orrimba::platform::gtk

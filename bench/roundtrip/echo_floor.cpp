// The floor for the host command round trip: one GTK window with one web view
// whose page reaches a script message handler with reply, registered in the
// page's own (default) script world, that answers each message with its own
// text at once. No relay, no JSON, no main-loop hop: what the engine alone
// costs per awaited postMessage.
//
//   echo_floor URL                         the bare floor ("echo" handler)
//   echo_floor URL PAGE_JS RELAY_JS        the launcher's own page interface and
//       relay scripts in front of a handler that answers every call at once
//       as the launcher answers library_list on an empty library: the engine
//       plus the relay, without the launcher's native side; with
//       ECHO_FLOOR_ANSWER set, the answer is that text instead (the same
//       answer as the launcher's for a full library, to see what the engine
//       alone costs for an answer of that size)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

namespace {

gboolean on_relayed_call(WebKitUserContentManager*, JSCValue* message,
                         WebKitScriptMessageReply* reply, gpointer) {
    static const char* text = [] {
        const char* fixed = g_getenv("ECHO_FLOOR_ANSWER");
        return fixed ? fixed : "{\"ok\":[]}";
    }();
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), text);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

void add_script(WebKitUserContentManager* content, const char* path, const char* world) {
    char* text = nullptr;
    if (!g_file_get_contents(path, &text, nullptr, nullptr)) {
        g_printerr("cannot read %s\n", path);
        std::exit(2);
    }
    auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    auto when = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(text, frames, when, world, nullptr, nullptr)
              : webkit_user_script_new(text, frames, when, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_free(text);
}

gboolean on_echo(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                 gpointer) {
    char* text = jsc_value_to_string(message);
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), text);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    g_free(text);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        g_printerr("usage: %s URL [PAGE_JS RELAY_JS]\n", argv[0]);
        return 2;
    }
    gtk_init(&argc, &argv);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (argc == 2) {
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo",
                                                                               nullptr);
        g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(on_echo),
                         nullptr);
    } else {
        // The same names and world as the launcher's page interface.
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "orrimba",
                                                                               "orrimba");
        g_signal_connect(content, "script-message-with-reply-received::orrimba",
                         G_CALLBACK(on_relayed_call), nullptr);
        add_script(content, argv[2], nullptr);
        add_script(content, argv[3], "orrimba");
    }
    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    g_object_unref(content);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "echo floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_main();
    return 0;
}

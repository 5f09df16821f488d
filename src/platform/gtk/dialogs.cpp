#include "platform/gtk/dialogs.hpp"

#include <vector>

namespace orrimba::platform::gtk::dialogs {

namespace {

GtkMessageType message_type(DialogLevel level) {
    switch (level) {
        case DialogLevel::warning:
            return GTK_MESSAGE_WARNING;
        case DialogLevel::error:
            return GTK_MESSAGE_ERROR;
        case DialogLevel::info:
            break;
    }
    return GTK_MESSAGE_INFO;
}

struct Pending {
    DialogAnswer answer;
    std::size_t buttons = 0;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    std::optional<std::size_t> chosen;
    // Buttons answer their index; Escape and the close box answer a negative
    // response of GTK's own.
    if (response >= 0 && static_cast<std::size_t>(response) < pending->buttons) {
        chosen = static_cast<std::size_t>(response);
    }
    DialogAnswer answer = std::move(pending->answer);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    try {
        if (answer) answer(chosen);
    } catch (...) {
    }
}

void free_pending(gpointer data, GClosure*) { delete static_cast<Pending*>(data); }

// Marks the dialogs shown here, so that dismiss_all() answers only those.
constexpr const char* ours_key = "orrimba-dialog";

}  // namespace

void show_message(GtkWindow* owner, MessageDialog dialog, DialogAnswer answer) {
    // No buttons of its own: the single standard OK button.
    GtkWidget* widget = gtk_message_dialog_new(
        owner, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        message_type(dialog.level), dialog.buttons.empty() ? GTK_BUTTONS_OK : GTK_BUTTONS_NONE,
        "%s", dialog.message.c_str());
    gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
    for (std::size_t i = 0; i < dialog.buttons.size(); ++i) {
        gtk_dialog_add_button(GTK_DIALOG(widget), dialog.buttons[i].c_str(), static_cast<gint>(i));
    }
    if (!dialog.buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(widget), 0);
    g_object_set_data(G_OBJECT(widget), ours_key, GINT_TO_POINTER(1));
    auto* pending = new Pending{std::move(answer), dialog.buttons.size()};
    g_signal_connect_data(widget, "response", G_CALLBACK(on_response), pending, free_pending,
                          GConnectFlags(0));
    gtk_widget_show_all(widget);
}

void dismiss_all() {
    GList* toplevels = gtk_window_list_toplevels();
    std::vector<GtkWidget*> open;
    for (GList* item = toplevels; item; item = item->next) {
        auto* widget = static_cast<GtkWidget*>(item->data);
        if (g_object_get_data(G_OBJECT(widget), ours_key)) {
            open.push_back(static_cast<GtkWidget*>(g_object_ref(widget)));
        }
    }
    g_list_free(toplevels);
    for (GtkWidget* widget : open) {
        // One destroyed meanwhile (our reference keeps it) has lost its handlers: the
        // response then reaches nobody.
        gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_DELETE_EVENT);
        g_object_unref(widget);
    }
}

}  // namespace orrimba::platform::gtk::dialogs

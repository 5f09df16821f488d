#include "platform/gtk/script_dialogs.hpp"

#include <string>

namespace orrimba::platform::gtk::script_dialogs {

namespace {

using browsing::ScriptDialogKind;

// Marks the launcher's dialogs, as dialogs::dismiss_all() looks for them.
constexpr const char* ours_key = "orrimba-dialog";
constexpr const char* gate_key = "orrimba-script-dialog-gate";

struct Open {
    WebKitScriptDialog* dialog;  // referenced until answered
    ScriptDialogKind kind;
    browsing::ScriptDialogGate* gate;  // owned by the window, which outlives its dialogs
    GtkWidget* entry = nullptr;
    GtkWidget* suppress = nullptr;
};

ScriptDialogKind kind_of(WebKitScriptDialog* dialog) {
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            return ScriptDialogKind::confirm;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            return ScriptDialogKind::prompt;
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            return ScriptDialogKind::before_unload;
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            break;
    }
    return ScriptDialogKind::alert;
}

void answer(WebKitScriptDialog* dialog, ScriptDialogKind kind, bool confirmed, const char* text) {
    if (kind == ScriptDialogKind::confirm || kind == ScriptDialogKind::before_unload) {
        webkit_script_dialog_confirm_set_confirmed(dialog, confirmed);
    } else if (kind == ScriptDialogKind::prompt && text) {
        // Without a text set, the prompt was cancelled and answers null.
        webkit_script_dialog_prompt_set_text(dialog, text);
    }
}

void on_response(GtkDialog* widget, gint response, gpointer data) {
    auto* open = static_cast<Open*>(data);
    const bool ok = response == GTK_RESPONSE_OK;
    const char* text = open->entry && ok ? gtk_entry_get_text(GTK_ENTRY(open->entry)) : nullptr;
    const std::string kept = text ? text : "";
    const bool suppress =
        open->suppress && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(open->suppress));
    answer(open->dialog, open->kind, ok, text ? kept.c_str() : nullptr);
    webkit_script_dialog_close(open->dialog);
    webkit_script_dialog_unref(open->dialog);
    open->gate->closed(suppress);
    gtk_widget_destroy(GTK_WIDGET(widget));
}

void free_open(gpointer data, GClosure*) { delete static_cast<Open*>(data); }

void show(GtkWindow* owner, WebKitScriptDialog* dialog, ScriptDialogKind kind,
          browsing::ScriptDialogGate* gate) {
    const auto& texts = browsing::script_dialog_texts;
    const bool leave = kind == ScriptDialogKind::before_unload;
    GtkWidget* widget = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(widget), std::string(texts.title).c_str());
    gtk_window_set_transient_for(GTK_WINDOW(widget), owner);
    gtk_window_set_modal(GTK_WINDOW(widget), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(widget), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(widget), FALSE);
    if (kind != ScriptDialogKind::alert) {
        gtk_dialog_add_button(GTK_DIALOG(widget),
                              std::string(leave ? texts.stay : texts.cancel).c_str(),
                              GTK_RESPONSE_CANCEL);
    }
    GtkWidget* ok = gtk_dialog_add_button(
        GTK_DIALOG(widget), std::string(leave ? texts.leave : texts.ok).c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_OK);

    GtkWidget* box = gtk_dialog_get_content_area(GTK_DIALOG(widget));
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_box_set_spacing(GTK_BOX(box), 12);
    // The page's text as plain text, never markup.
    GtkWidget* message = gtk_label_new(
        leave ? std::string(texts.leave_question).c_str() : webkit_script_dialog_get_message(dialog));
    gtk_label_set_line_wrap(GTK_LABEL(message), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(message), 60);
    gtk_label_set_xalign(GTK_LABEL(message), 0);
    gtk_box_pack_start(GTK_BOX(box), message, FALSE, FALSE, 0);

    auto* open = new Open{webkit_script_dialog_ref(dialog), kind, gate};
    if (kind == ScriptDialogKind::prompt) {
        open->entry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(open->entry),
                           webkit_script_dialog_prompt_get_default_text(dialog));
        gtk_entry_set_activates_default(GTK_ENTRY(open->entry), TRUE);
        gtk_box_pack_start(GTK_BOX(box), open->entry, FALSE, FALSE, 0);
    }
    open->suppress = gtk_check_button_new_with_label(std::string(texts.suppress).c_str());
    gtk_box_pack_start(GTK_BOX(box), open->suppress, FALSE, FALSE, 0);

    g_object_set_data(G_OBJECT(widget), ours_key, GINT_TO_POINTER(1));
    g_signal_connect_data(widget, "response", G_CALLBACK(on_response), open, free_open,
                          GConnectFlags(0));
    gtk_widget_show_all(widget);
    gtk_widget_grab_focus(open->entry ? open->entry : ok);
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
    auto* owner = static_cast<GtkWindow*>(data);
    auto* gate = static_cast<browsing::ScriptDialogGate*>(g_object_get_data(G_OBJECT(view), gate_key));
    const ScriptDialogKind kind = kind_of(dialog);
    const char* page = webkit_web_view_get_uri(view);
    if (!gate || !gate->ask(page ? page : "")) {
        const auto unshown = browsing::unshown_answer(kind);
        answer(dialog, kind, unshown.confirmed, unshown.text ? unshown.text->c_str() : nullptr);
        return TRUE;
    }
    show(owner, dialog, kind, gate);
    return TRUE;
}

}  // namespace

void attach(WebKitWebView* view, GtkWindow* window) {
    g_object_set_data_full(G_OBJECT(view), gate_key, new browsing::ScriptDialogGate(),
                           [](gpointer gate) { delete static_cast<browsing::ScriptDialogGate*>(gate); });
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), window);
}

}  // namespace orrimba::platform::gtk::script_dialogs

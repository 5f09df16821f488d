/*
 * Turns GTK dialogs into one-shot callbacks for the rest of the launcher. A dialog's state sits on
 * the heap as the data of its signal connections and is freed by their destroy notify, so it lasts
 * as long as a handler may need it. The response handlers move the callback out, destroy the
 * dialog, then call it. Message and progress dialogs shown without blocking are tagged, which lets
 * dismiss_all() pick them out of GTK's toplevels; the blocking message box is not tagged and waits
 * for its user.
 */
#include "platform/gtk/dialogs.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace orrimba::platform::gtk::dialogs {

namespace {

GtkMessageType message_type(ports::DialogLevel level) {
    switch (level) {
        case ports::DialogLevel::warning:
            return GTK_MESSAGE_WARNING;
        case ports::DialogLevel::error:
            return GTK_MESSAGE_ERROR;
        case ports::DialogLevel::info:
            break;
    }
    // A value outside the enumerators ends here too, so GTK still gets a valid type.
    return GTK_MESSAGE_INFO;
}

// `buttons` counts the caller's own buttons. It is 0 for the standard OK box, whose
// GTK_RESPONSE_OK is negative, so pressing OK answers nullopt.
struct Pending {
    ports::DialogAnswer answer;
    std::size_t buttons = 0;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    std::optional<std::size_t> chosen;
    // Buttons answer their index; Escape and the close box answer a negative
    // response of GTK's own.
    if (response >= 0 && static_cast<std::size_t>(response) < pending->buttons) {
        // With two buttons, responses 0 and 1 are kept as indexes; 2 or GTK_RESPONSE_DELETE_EVENT
        // (-4) leave `chosen` empty.
        chosen = static_cast<std::size_t>(response);
    }
    // Taken out before the dialog goes, because `pending` belongs to the dialog's signal
    // connection. By the time the answer runs, the modal grab is released and the callback can
    // open another dialog.
    ports::DialogAnswer answer = std::move(pending->answer);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    try {
        // An exception must not unwind through GLib's C frames.
        if (answer) answer(chosen);
    } catch (...) {
    }
}

// Runs when the connection is gone, which includes a dialog destroyed along with its owner without
// any response.
void free_pending(gpointer data, GClosure*) { delete static_cast<Pending*>(data); }

// Marks the dialogs shown here, so that dismiss_all() answers only those.
constexpr const char* ours_key = "orrimba-dialog";

// A moving bar shows that something happens while there is no share to show.
constexpr guint pulse_interval_ms = 100;

// What a progress window's widgets and its owner share. The dialog's signal
// handlers hold one reference; the ProgressWindow the other.
struct LiveProgress {
    GtkWidget* dialog = nullptr;  // null once the dialog is gone
    GtkWidget* message = nullptr;
    GtkWidget* bar = nullptr;
    GtkWidget* detail = nullptr;
    // The timer's id, or 0 when none runs; GLib ids start above 0. The timer holds a plain pointer
    // to this struct, so it has to be removed before the struct is freed.
    guint pulse_source = 0;
    // Moved out by the first response and cleared when the owner closes the window, so it runs at
    // most once.
    ports::ProgressCancel cancelled;
};

gboolean pulse(gpointer data) {
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(static_cast<LiveProgress*>(data)->bar));
    return G_SOURCE_CONTINUE;
}

// Switches the bar between its two modes: a share of 0.5 stops the timer and fills half the bar, a
// later state without a share starts the timer again. A share of 1.2 is shown as 1.0.
void show_state(LiveProgress& live, const ports::ProgressState& state) {
    gtk_label_set_text(GTK_LABEL(live.message), state.message.c_str());
    gtk_label_set_text(GTK_LABEL(live.detail), state.detail.c_str());
    if (state.share) {
        // Stopped before the fraction is set, since a later pulse would put the bar back into its
        // moving mode.
        if (live.pulse_source) g_source_remove(std::exchange(live.pulse_source, 0));
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(live.bar),
                                      std::clamp(*state.share, 0.0, 1.0));
    } else if (!live.pulse_source) {
        live.pulse_source = g_timeout_add(pulse_interval_ms, pulse, &live);
    }
}

// Reached however the dialog ends: by a response, by the owner's handle or with its parent window.
// Clearing `dialog` turns later updates and the handle's destructor into no-ops.
void on_progress_destroyed(GtkWidget*, gpointer data) {
    auto& live = *static_cast<std::shared_ptr<LiveProgress>*>(data)->get();
    if (live.pulse_source) g_source_remove(std::exchange(live.pulse_source, 0));
    live.dialog = nullptr;
}

// Every response is a cancel: the button, Escape and the close box.
void on_progress_response(GtkDialog* dialog, gint, gpointer data) {
    // A copy of the shared pointer, so the state outlives the destruction below. `cancelled` may
    // delete the GtkProgressWindow: `dialog` is null by then and its destructor returns early.
    auto live = *static_cast<std::shared_ptr<LiveProgress>*>(data);
    ports::ProgressCancel cancelled = std::move(live->cancelled);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    try {
        if (cancelled) cancelled();
    } catch (...) {
    }
}

// Drops one connection's reference; the state itself goes with the last holder.
void free_live(gpointer data, GClosure*) {
    delete static_cast<std::shared_ptr<LiveProgress>*>(data);
}

// The owner's handle on the dialog. Deleting it closes the window, and it may outlive the widgets,
// so both methods test `dialog` first.
class GtkProgressWindow final : public ports::ProgressWindow {
public:
    explicit GtkProgressWindow(std::shared_ptr<LiveProgress> live) : live_(std::move(live)) {}
    ~GtkProgressWindow() override {
        if (!live_->dialog) return;
        live_->cancelled = nullptr;  // closed by its owner: no cancel to report
        gtk_widget_destroy(live_->dialog);
    }
    void update(const ports::ProgressState& state) override {
        if (live_->dialog) show_state(*live_, state);
    }

private:
    std::shared_ptr<LiveProgress> live_;
};

}  // namespace

// The text is passed through "%s" because GTK reads that argument as a printf format: a message
// such as "50% done" would otherwise be taken for directives.
void show_message(GtkWindow* owner, ports::MessageDialog dialog, ports::DialogAnswer answer) {
    // No buttons of its own: the single standard OK button.
    GtkWidget* widget = gtk_message_dialog_new(
        owner, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        message_type(dialog.level), dialog.buttons.empty() ? GTK_BUTTONS_OK : GTK_BUTTONS_NONE,
        "%s", dialog.message.c_str());
    gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
    for (std::size_t i = 0; i < dialog.buttons.size(); ++i) {
        // The index doubles as the response id, which on_response() hands back as the choice.
        gtk_dialog_add_button(GTK_DIALOG(widget), dialog.buttons[i].c_str(), static_cast<gint>(i));
    }
    if (!dialog.buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(widget), 0);
    g_object_set_data(G_OBJECT(widget), ours_key, GINT_TO_POINTER(1));
    // From the connection below onwards, free_pending() owns this.
    auto* pending = new Pending{std::move(answer), dialog.buttons.size()};
    g_signal_connect_data(widget, "response", G_CALLBACK(on_response), pending, free_pending,
                          GConnectFlags(0));
    gtk_widget_show_all(widget);
}

// Other loop sources, posted tasks among them, keep running during gtk_dialog_run(). It returns
// without destroying the dialog, hence the explicit destroy.
void run_message(const ports::MessageDialog& dialog) {
    GtkWidget* widget =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, message_type(dialog.level),
                               GTK_BUTTONS_OK, "%s", dialog.message.c_str());
    gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(widget), TRUE);
    gtk_dialog_run(GTK_DIALOG(widget));
    gtk_widget_destroy(widget);
}

std::unique_ptr<ports::ProgressWindow> show_progress(GtkWindow* owner, ports::ProgressDialog dialog,
                                                     ports::ProgressState state,
                                                     ports::ProgressCancel cancelled) {
    GtkWidget* widget = gtk_dialog_new_with_buttons(
        dialog.title.c_str(), owner,
        GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        dialog.cancel_button.c_str(), GTK_RESPONSE_CANCEL, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL);
    // Tells it apart from the message dialogs, which carry the same title.
    gtk_window_set_role(GTK_WINDOW(widget), "progress");
    gtk_window_set_resizable(GTK_WINDOW(widget), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(widget), 360, -1);
    // All three widgets have to be set before show_state() below, which writes to each of them.
    auto live = std::make_shared<LiveProgress>();
    live->dialog = widget;
    live->message = gtk_label_new(nullptr);
    live->bar = gtk_progress_bar_new();
    live->detail = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(live->message), 0);
    gtk_label_set_xalign(GTK_LABEL(live->detail), 0);
    gtk_progress_bar_set_pulse_step(GTK_PROGRESS_BAR(live->bar), 0.05);
    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(widget));
    gtk_container_set_border_width(GTK_CONTAINER(content), 12);
    gtk_box_set_spacing(GTK_BOX(content), 8);
    gtk_box_pack_start(GTK_BOX(content), live->message, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(content), live->bar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(content), live->detail, FALSE, FALSE, 0);
    live->cancelled = std::move(cancelled);
    show_state(*live, state);
    // Closing the launcher answers it as its close box would: the download stops.
    g_object_set_data(G_OBJECT(widget), ours_key, GINT_TO_POINTER(1));
    // Each connection owns its own heap copy of the shared pointer, so either may be freed first.
    g_signal_connect_data(widget, "response", G_CALLBACK(on_progress_response),
                          new std::shared_ptr<LiveProgress>(live), free_live, GConnectFlags(0));
    g_signal_connect_data(widget, "destroy", G_CALLBACK(on_progress_destroyed),
                          new std::shared_ptr<LiveProgress>(live), free_live, GConnectFlags(0));
    gtk_widget_show_all(widget);
    // The caller has to keep this handle; dropping it closes the dialog at once.
    return std::make_unique<GtkProgressWindow>(std::move(live));
}

// Works in two passes. A response destroys its dialog and runs a callback that may open or close
// windows, so the dialogs are first collected, each with a reference, and answered afterwards.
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

/*
 * Adds downloads, shortcuts, zoom and a filtered context menu to a web view, and wraps the view in
 * an overlay with a bar that reports how a download ended. The handlers share one Behaviour, which
 * the view owns. A download passes through several signals, each using up what the one before
 * left: a link message, the navigation it starts, the response, then the start of the download.
 * From there a Download object of its own follows the file from its temporary name to its final
 * one, and can finish after the window is gone.
 */
#include "platform/gtk/window_behaviour.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "browsing/context_menu.hpp"
#include "browsing/downloads.hpp"
#include "browsing/zoom.hpp"
#include "platform/gtk/webkit_compat.hpp"
#include "url/url.hpp"

namespace orrimba::platform::gtk {

namespace {

// Counted from the latest message, since show_bar restarts the timer.
constexpr guint bar_seconds = 6;

// State of one web view. The widget pointers are borrowed, and the view's object data keeps this
// alive, so handlers connected to the view can use a plain pointer to it.
struct Behaviour {
    WebKitWebView* view = nullptr;
    WebKitWebContext* context = nullptr;
    GtkWidget* revealer = nullptr;
    GtkWidget* label = nullptr;
    GtkWidget* open_folder = nullptr;
    std::string committed_page;  // the top-level page on screen
    std::string top_link;        // the last link activated in the top-level document
    std::string clicked_link;    // the last top-level link the user clicked
    bool clicked_in_top_document = false;
    std::string allowed_download;  // the one download the next "download-started" may start
    std::filesystem::path last_folder;
    // Zero means no timer is pending; hide_bar and show_bar keep it that way.
    guint hide_source = 0;

    // The timer and the context's signal do not end with the view. Left in place, they would call
    // back with a pointer to freed memory. Handlers connected to the view itself need no such
    // care.
    ~Behaviour() {
        if (hide_source) g_source_remove(hide_source);
        if (context) g_signal_handlers_disconnect_by_data(context, this);
    }
};

// State of one download, owned by the WebKitDownload it is attached to. The owner is a weak
// pointer because a download may outlast its window.
struct Download {
    std::weak_ptr<Behaviour> owner;
    std::filesystem::path folder;
    // Empty means there is no file to save or remove.
    std::filesystem::path partial;
    std::string suggested;
    // The engine emits "finished" after "failed" as well; this flag keeps on_download_finished
    // from treating a failed download as complete.
    bool failed = false;
};

// ---- the bar -----------------------------------------------------------------

gboolean hide_bar(gpointer data) {
    auto* b = static_cast<Behaviour*>(data);
    // The source ends when this function returns, so its id must be forgotten; otherwise show_bar
    // or the destructor would remove a source that no longer exists.
    b->hide_source = 0;
    gtk_revealer_set_reveal_child(GTK_REVEALER(b->revealer), FALSE);
    gtk_widget_hide(b->revealer);  // not even its border stays over the page
    return G_SOURCE_REMOVE;
}

void show_bar(Behaviour& b, const std::string& text, bool with_folder) {
    gtk_label_set_text(GTK_LABEL(b.label), text.c_str());
    gtk_widget_set_visible(b.open_folder, with_folder);
    gtk_widget_show(b.revealer);
    gtk_revealer_set_reveal_child(GTK_REVEALER(b.revealer), TRUE);
    // Without this, the older timer would hide the newer text early: a message at second 0 and
    // another at second 4 would both vanish at second 6, instead of the second staying until
    // second 10.
    if (b.hide_source) g_source_remove(b.hide_source);
    b.hide_source = g_timeout_add_seconds(bar_seconds, hide_bar, &b);
}

void on_open_folder(GtkButton*, gpointer data) {
    auto* b = static_cast<Behaviour*>(data);
    // Stays empty until a first download has been saved.
    if (b->last_folder.empty()) return;
    gchar* uri = g_filename_to_uri(b->last_folder.c_str(), nullptr, nullptr);
    if (!uri) return;
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(b->view));
    // For a widget that sits in no window, the "toplevel" is just its outermost ancestor, so the
    // type is checked before it is used as the parent window.
    gtk_show_uri_on_window(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, uri, GDK_CURRENT_TIME,
                           nullptr);
    g_free(uri);
}

GtkWidget* build_bar(Behaviour& b) {
    b.label = gtk_label_new("");
    // Shortening in the middle keeps both the start of the message and the end of the file name,
    // with its extension, readable.
    gtk_label_set_ellipsize(GTK_LABEL(b.label), PANGO_ELLIPSIZE_MIDDLE);
    b.open_folder = gtk_button_new_with_label("เปิดโฟลเดอร์");
    g_signal_connect(b.open_folder, "clicked", G_CALLBACK(on_open_folder), &b);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_container_set_border_width(GTK_CONTAINER(box), 8);
    gtk_box_pack_start(GTK_BOX(box), b.label, TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(box), b.open_folder, FALSE, FALSE, 0);
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_widget_set_name(frame, "orrimba-download-bar");
    gtk_container_add(GTK_CONTAINER(frame), box);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "#orrimba-download-bar{background:#f3f3f3;}", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(frame), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context holds its own reference to the provider.
    g_object_unref(css);
    b.revealer = gtk_revealer_new();
    gtk_revealer_set_transition_type(GTK_REVEALER(b.revealer), GTK_REVEALER_TRANSITION_TYPE_NONE);
    gtk_container_add(GTK_CONTAINER(b.revealer), frame);
    gtk_widget_set_halign(b.revealer, GTK_ALIGN_FILL);
    gtk_widget_set_valign(b.revealer, GTK_ALIGN_END);
    // Shows the frame and its contents but not the revealer around them, so the bar stays out of
    // sight until show_bar shows the revealer.
    gtk_widget_show_all(frame);
    return b.revealer;
}

// ---- downloads -----------------------------------------------------------------

bool is_attachment(WebKitURIResponse* response) {
    // Responses that did not come over HTTP may have no headers; they do not count as attachments.
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    if (!headers) return false;
    const char* disposition = soup_message_headers_get_one(headers, "Content-Disposition");
    if (!disposition) return false;
    std::string_view d(disposition);
    while (!d.empty() && (d.front() == ' ' || d.front() == '\t')) d.remove_prefix(1);
    // Only the first ten characters are compared, ignoring case: " Attachment; filename=a.pdf"
    // matches after the blank is skipped, while "inline" is already too short. The length test
    // comes first because a string_view need not hold ten characters.
    return d.size() >= 10 && g_ascii_strncasecmp(d.data(), "attachment", 10) == 0;
}

// Runs before the navigation handlers: notes the user's link clicks and the committed
// page, and decides every response that would become a download.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    // TRUE is returned only after this handler has settled the decision itself; FALSE passes the
    // decision on to the next handler.
    auto* b = static_cast<Behaviour*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const bool click = webkit_navigation_action_is_user_gesture(action) &&
                           webkit_navigation_action_get_navigation_type(action) ==
                               WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
        // Every navigation action overwrites this, so one without a click wipes out an earlier
        // click, and a later response for that link then counts as started by script.
        b->clicked_link = click && uri ? uri : "";
        // The engine does not say which document the link was in; the web
        // process's gate vouches for those of the top-level document.
        b->clicked_in_top_document = click && uri && b->top_link == uri;
        // The gate's word holds for a single navigation, whether or not the address matched.
        b->top_link.clear();
        return FALSE;  // the navigation policy decides
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // Must come before the download tests, so that the empty answer is not judged as a file.
    if (webkit_compat::is_stopped_navigation_response(response_decision)) return FALSE;
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    // An attachment is downloaded even if the engine could display it: a page sent as an
    // attachment goes on to the verdict, the same page without that header is shown, and a type
    // the engine cannot display goes on in either case.
    if (!is_attachment(response) &&
        webkit_response_policy_decision_is_mime_type_supported(response_decision)) {
        return FALSE;  // shown, not downloaded
    }
    const char* uri =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response_decision));
    const std::string target = uri ? uri : "";
    auto page = url::parse(b->committed_page);
    browsing::DownloadStart start;
    // Points into the local `page`, so `start` must not be kept beyond this function. It is null
    // when the committed address does not parse.
    start.page = page ? &*page : nullptr;
    start.frame = webkit_response_policy_decision_is_main_frame_main_resource(response_decision)
                      ? browsing::DownloadFrame::top_level
                      : browsing::DownloadFrame::subframe;
    // The address has to equal the clicked link exactly. A match then splits by where the link
    // was: in the top-level document or in a frame.
    if (target.empty() || target != b->clicked_link) {
        start.starter = browsing::DownloadStarter::script;
    } else if (b->clicked_in_top_document) {
        start.starter = browsing::DownloadStarter::user_click;
    } else {
        start.starter = browsing::DownloadStarter::frame_user_click;
    }
    // One click vouches for one response; a second response for the same address counts as started
    // by script.
    b->clicked_link.clear();
    if (browsing::download_verdict(start) == browsing::DownloadVerdict::save) {
        // Set before the download is requested, because on_download_started cancels whatever does
        // not match it.
        b->allowed_download = target;
        webkit_policy_decision_download(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

// Stores the link for the navigation that follows. A malformed link message is claimed too, and
// replaces the stored link with an empty one.
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto link = webkit_compat::top_document_link(message);
    if (!link) return FALSE;  // for the window's other handlers
    static_cast<Behaviour*>(data)->top_link = std::move(*link);
    return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    // Earlier load events can report an address that is still pending; from the commit on, it is
    // the address of the page on screen.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const char* uri = webkit_web_view_get_uri(view);
    static_cast<Behaviour*>(data)->committed_page = uri ? uri : "";
}

// A file that does not exist is no problem here, since the result of unlink is not looked at.
void remove_partial(const Download& d) {
    if (!d.partial.empty()) ::unlink(d.partial.c_str());
}

// Sends the data to a temporary name in the downloads folder; the final name is settled only in
// on_download_finished. TRUE on every path tells the engine that the destination was handled here.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* d = static_cast<Download*>(data);
    const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    d->folder = browsing::downloads_folder(
        configured ? std::optional<std::filesystem::path>(configured) : std::nullopt,
        g_get_home_dir());
    d->suggested = suggested ? suggested : "";
    std::error_code ec;
    std::filesystem::create_directories(d->folder, ec);
    // A random name keeps simultaneous downloads of equally named files from sharing one partial
    // file.
    gchar* token = g_uuid_string_random();
    d->partial = d->folder / browsing::partial_file_name(token);
    g_free(token);
    // A folder that could not be created takes the same way out as a path that has no URI form.
    gchar* uri = ec ? nullptr : g_filename_to_uri(d->partial.c_str(), nullptr, nullptr);
    if (!uri) {
        // Cleared before cancelling, because the cancellation is reported through "failed", whose
        // handler would otherwise try to remove a file that was never started.
        d->partial.clear();
        webkit_download_cancel(download);
        return TRUE;
    }
    // If the temporary name is already taken, the download fails instead of replacing that file.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

void on_download_failed(WebKitDownload*, GError*, gpointer data) {
    auto* d = static_cast<Download*>(data);
    // Set even if the window is gone, because "finished" still follows. Only the message in the
    // bar needs a living owner.
    d->failed = true;
    remove_partial(*d);
    if (auto b = d->owner.lock()) {
        show_bar(*b, "ดาวน์โหลดไม่สำเร็จ: " + browsing::safe_file_name(d->suggested), false);
    }
}

void on_download_finished(WebKitDownload*, gpointer data) {
    auto* d = static_cast<Download*>(data);
    if (d->failed || d->partial.empty()) return;
    // Done before the owner is looked at, so a file is still saved after its window has closed;
    // only the message is skipped. Without a resulting path the partial file is removed.
    auto final_path = browsing::save_download(d->partial, d->folder, d->suggested);
    if (!final_path) remove_partial(*d);
    auto b = d->owner.lock();
    if (!b) return;
    if (final_path) {
        // Changes only on success, so the button that comes with this message opens the folder
        // just saved to.
        b->last_folder = d->folder;
        show_bar(*b, "ดาวน์โหลดแล้ว: " + final_path->filename().string(), true);
    } else {
        show_bar(*b, "ดาวน์โหลดไม่สำเร็จ: " + browsing::safe_file_name(d->suggested), false);
    }
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* b = static_cast<Behaviour*>(data);
    // The context is shared, so each window's handler hears of every download. Without this test,
    // a window would cancel downloads that belong to another.
    if (webkit_download_get_web_view(download) != b->view) return;  // another window's
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    const bool allowed = uri && !b->allowed_download.empty() && b->allowed_download == uri;
    // The permission is spent on the view's next download, matching or not. A download that
    // on_decide_policy did not approve finds no matching address and is cancelled.
    b->allowed_download.clear();
    if (!allowed) {
        // Nothing is written: the destination is not decided yet.
        webkit_download_cancel(download);
        return;
    }
    auto* state = new Download;
    // The handler gets a plain pointer, so the shared pointer stored on the view is fetched to
    // give the download a weak reference.
    auto* holder = static_cast<std::shared_ptr<Behaviour>*>(
        g_object_get_data(G_OBJECT(b->view), "orrimba-behaviour"));
    if (holder) state->owner = *holder;
    // The state is deleted together with the download, so it stays valid for the three handlers
    // below.
    g_object_set_data_full(G_OBJECT(download), "orrimba-download", state,
                           [](gpointer p) { delete static_cast<Download*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), state);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), state);
}

// ---- keys, mouse and zoom ------------------------------------------------------

void zoom(WebKitWebView* view, browsing::ZoomStep step) {
    webkit_web_view_set_zoom_level(view,
                                   browsing::next_zoom(webkit_web_view_get_zoom_level(view), step));
}

gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
    auto* view = WEBKIT_WEB_VIEW(widget);
    // The mask drops Caps Lock and Num Lock, which would otherwise break the exact comparisons
    // below. Those comparisons demand precisely the named modifiers, so Ctrl+Alt+R matches nothing
    // here.
    const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
    const bool ctrl = mods == GDK_CONTROL_MASK;
    const bool ctrl_shift = mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
    const bool alt = mods == GDK_MOD1_MASK;
    // With Shift held, the key arrives as a capital: Ctrl+Shift+R reports "R", which is lowered to
    // match the "r" tested below.
    const guint key = gdk_keyval_to_lower(event->keyval);
    if ((mods == 0 && key == GDK_KEY_F5) || (ctrl && key == GDK_KEY_r)) {
        webkit_web_view_reload(view);
    } else if ((ctrl && key == GDK_KEY_F5) || (ctrl_shift && key == GDK_KEY_r)) {
        webkit_web_view_reload_bypass_cache(view);
    } else if ((alt && key == GDK_KEY_Left) || key == GDK_KEY_Back) {
        webkit_web_view_go_back(view);
    } else if ((alt && key == GDK_KEY_Right) || key == GDK_KEY_Forward) {
        webkit_web_view_go_forward(view);
    } else if ((ctrl || ctrl_shift) &&
               (key == GDK_KEY_plus || key == GDK_KEY_equal || key == GDK_KEY_KP_Add)) {
        zoom(view, browsing::ZoomStep::in);
    } else if (ctrl && (key == GDK_KEY_minus || key == GDK_KEY_KP_Subtract)) {
        zoom(view, browsing::ZoomStep::out);
    } else if (ctrl && (key == GDK_KEY_0 || key == GDK_KEY_KP_0)) {
        zoom(view, browsing::ZoomStep::reset);
    } else {
        // Keys not claimed here go on to the page; claimed ones do not reach it.
        return FALSE;
    }
    return TRUE;
}

gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer) {
    // A double click sends an extra event besides its two ordinary presses. Ignoring that one
    // makes two quick clicks go two pages rather than three.
    if (event->type != GDK_BUTTON_PRESS) return FALSE;
    if (event->button == 8) {
        webkit_web_view_go_back(WEBKIT_WEB_VIEW(widget));
        return TRUE;
    }
    if (event->button == 9) {
        webkit_web_view_go_forward(WEBKIT_WEB_VIEW(widget));
        return TRUE;
    }
    return FALSE;
}

gboolean on_scroll(GtkWidget* widget, GdkEventScroll* event, gpointer) {
    if ((event->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK) return FALSE;
    // Stays 0 for sideways scrolling, which therefore zooms nothing. For smooth scrolling only the
    // sign counts: deltas of 0.2 and 1.5 each zoom out by one step.
    double dy = 0;
    if (event->direction == GDK_SCROLL_UP)
        dy = -1;
    else if (event->direction == GDK_SCROLL_DOWN)
        dy = 1;
    else if (event->direction == GDK_SCROLL_SMOOTH)
        gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(event), nullptr, &dy);
    if (dy < 0) zoom(WEBKIT_WEB_VIEW(widget), browsing::ZoomStep::in);
    if (dy > 0) zoom(WEBKIT_WEB_VIEW(widget), browsing::ZoomStep::out);
    return TRUE;  // a zoom gesture never scrolls the page
}

// ---- context menu --------------------------------------------------------------

browsing::MenuItem menu_item_of(WebKitContextMenuItem* item) {
    using browsing::MenuItem;
    // Tested first because a separator carries no stock action and would end up as `other`.
    if (webkit_context_menu_item_is_separator(item)) return MenuItem::separator;
    switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
            return MenuItem::go_back;
        case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
            return MenuItem::go_forward;
        case WEBKIT_CONTEXT_MENU_ACTION_STOP:
            return MenuItem::stop;
        case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
            return MenuItem::reload;
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
            return MenuItem::cut;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
            return MenuItem::copy;
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
            return MenuItem::paste;
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
            return MenuItem::paste_as_plain_text;
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
            return MenuItem::delete_selection;
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            return MenuItem::select_all;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
            return MenuItem::copy_link_address;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
            return MenuItem::copy_image;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
            return MenuItem::copy_image_address;
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
            return MenuItem::spelling_guess;
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
            return MenuItem::no_guesses_found;
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
            return MenuItem::ignore_spelling;
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
            return MenuItem::learn_spelling;
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
            return MenuItem::insert_emoji;
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
            return MenuItem::open_link;
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
            return MenuItem::open_link_in_new_window;
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
            return MenuItem::download_link;
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
            return MenuItem::open_image_in_new_window;
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
            return MenuItem::download_image;
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
            return MenuItem::open_frame_in_new_window;
        // Video and audio share one kind, so the menu policy treats them alike; the same goes for
        // their download entries below.
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
            return MenuItem::open_media_in_new_window;
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
            return MenuItem::download_media;
        case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
            return MenuItem::inspect_element;
        // Catches stock actions not listed above and items without one, leaving their fate to
        // browsing::menu_item_verdict.
        default:
            return MenuItem::other;
    }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
    // Walk a copy: removing items changes the menu's own list.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    // Tracks the last item kept, not the last one seen. If the policy removes "download" from
    // separator, back, separator, download, separator, reload, separator, the first separator
    // goes, the one after "download" goes as a duplicate, and the last goes after the loop. Back,
    // separator, reload remain.
    bool previous_was_separator = true;  // no separator at the top
    WebKitContextMenuItem* last_kept = nullptr;
    for (GList* l = items; l; l = l->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        const auto kind = menu_item_of(item);
        const bool separator = kind == browsing::MenuItem::separator;
        if (browsing::menu_item_verdict(kind) == browsing::MenuVerdict::remove ||
            (separator && previous_was_separator)) {
            webkit_context_menu_remove(menu, item);
            // Skips the two updates below, so a removed item cannot separate two separators.
            continue;
        }
        previous_was_separator = separator;
        last_kept = item;
    }
    g_list_free(items);
    // The loop cannot know that a separator will be the last item kept, so a trailing one is
    // removed here.
    if (last_kept && webkit_context_menu_item_is_separator(last_kept)) {
        webkit_context_menu_remove(menu, last_kept);
    }
    // TRUE tells the engine not to show the menu.
    return webkit_context_menu_get_n_items(menu) == 0;  // nothing left: no menu at all
}

}  // namespace

// Call this before the window connects its own "decide-policy" handlers: handlers run in the order
// they were connected, and on_decide_policy has to see a navigation before another handler settles
// it. The returned overlay contains the view, so the caller places the overlay and not the view.
GtkWidget* attach_window_behaviour(WebKitWebView* view, WebKitWebContext* context) {
    auto behaviour = std::make_shared<Behaviour>();
    behaviour->view = view;
    behaviour->context = context;
    // Taken before the shared pointer is moved into the view's data below, which leaves
    // `behaviour` empty.
    Behaviour* b = behaviour.get();
    g_object_set_data_full(G_OBJECT(view), "orrimba-behaviour",
                           new std::shared_ptr<Behaviour>(std::move(behaviour)),
                           [](gpointer p) { delete static_cast<std::shared_ptr<Behaviour>*>(p); });

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), b);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), b);
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), b);
    // The one handler here that is connected to the context and not the view, hence the disconnect
    // in Behaviour's destructor.
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), b);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), b);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), b);
    g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), b);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), b);

    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
    // Laid over the page, the bar can come and go without changing the size of the view.
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), build_bar(*b));
    gtk_widget_show(overlay);
    return overlay;
}

}  // namespace orrimba::platform::gtk

#include "platform/gtk/web_window.hpp"

#include <gdk/gdkx.h>

#include <algorithm>

#include "platform/gtk/application.hpp"
#include "platform/gtk/load_errors.hpp"
#include "platform/gtk/script_dialogs.hpp"
#include "platform/gtk/webkit_compat.hpp"
#include "platform/gtk/window_behaviour.hpp"
#include "ports/pixels.hpp"
#include "shell/notice_page.hpp"
#include "url/url.hpp"
#include "window_state/window_state.hpp"

namespace orrimba::platform::gtk {

namespace {

ports::Error window_closed() { return "window closed"; }

int scale_of(GdkMonitor* monitor) {
    return monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
}

// The scale factor of the monitor that holds a logical point (or of the nearest one).
int scale_at_logical(int x, int y) {
    GdkDisplay* display = gdk_display_get_default();
    return display ? scale_of(gdk_display_get_monitor_at_point(display, x, y)) : 1;
}

// The scale factor of the monitor whose physical bounds hold `point`; off every monitor, the
// primary monitor's.
int scale_at_physical(ports::Point point) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return 1;
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (!monitor) continue;
        GdkRectangle g;
        gdk_monitor_get_geometry(monitor, &g);
        const int scale = scale_of(monitor);
        const ports::Rect r = ports::to_physical(ports::Rect{g.x, g.y, g.width, g.height}, scale);
        if (point.x >= r.x && point.x - r.x < r.width && point.y >= r.y &&
            point.y - r.y < r.height) {
            return scale;
        }
    }
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    if (!primary && n > 0) primary = gdk_display_get_monitor(display, 0);
    return scale_of(primary);
}

// The monitor a new window opens on: the one under the pointer, as the window manager and GTK's
// own centring take it; else the primary one.
GdkMonitor* opening_monitor() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return nullptr;
    if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
        if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
            int x = 0;
            int y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y)) {
                return monitor;
            }
        }
    }
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    if (!primary && gdk_display_get_n_monitors(display) > 0) {
        primary = gdk_display_get_monitor(display, 0);
    }
    return primary;
}

// Room for the window manager's frame, which is only known once the window is mapped: a title
// bar and thin borders, in logical pixels.
constexpr ports::Size frame_allowance{16, 48};

}  // namespace

WebWindow::WebWindow(Application& application, ports::WindowOptions options,
                     ports::WebViewHooks hooks)
    : application_(application), options_(std::move(options)), hooks_(std::move(hooks)) {}

WebWindow::~WebWindow() {
    page_bridge_.reset();
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        if (view_) g_signal_handlers_disconnect_by_data(view_, this);
        gtk_widget_destroy(window_);
    }
}

expected<void, ports::Error> WebWindow::create() {
    content_manager_ = GObjectPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
    auto bridge = PageBridge::attach(
        content_manager_.get(), weak_from_this(),
        [app = &application_](ports::PageCall call) { app->deliver_page_call(std::move(call)); },
        [app = &application_](ports::Task task) { app->post(std::move(task)); });
    if (!bridge) return unexpected(bridge.error());
    page_bridge_ = std::move(*bridge);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_user_agent(settings, options_.user_agent.c_str());
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                         application_.web_context(), "user-content-manager",
                                         content_manager_.get(), "settings", settings, nullptr));
    g_object_unref(settings);
    if (!view_) return unexpected(std::string("the web view could not be created"));

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
    place_at_default_size();
    // The minimum inner size is the web view's minimum.
    gtk_widget_set_size_request(GTK_WIDGET(view_), options_.min_width, options_.min_height);
    gtk_window_set_role(GTK_WINDOW(window_), options_.label.c_str());
    // Keys, context menu and downloads; connected first, so downloads are decided first.
    gtk_container_add(GTK_CONTAINER(window_),
                      attach_window_behaviour(view_, application_.web_context()));

    script_dialogs::attach(view_, GTK_WINDOW(window_));
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view_, "user-message-received", G_CALLBACK(on_user_message), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

    webkit_compat::tell_page_its_window_kind(view_, options_.kind == ports::WindowKind::main);
    gtk_widget_show(GTK_WIDGET(view_));
    if (options_.visibility == ports::WindowVisibility::shown) gtk_widget_show(window_);
    webkit_web_view_load_uri(view_, options_.first_url.c_str());
    return {};
}

void WebWindow::place_at_default_size() {
    GdkMonitor* monitor = opening_monitor();
    if (!monitor || options_.width <= 0 || options_.height <= 0) {
        gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
        return;
    }
    // Within the work area of the monitor it opens on, centred: on a small screen, or at a large
    // scale, the default size would reach under a panel or off the screen. Logical pixels, as
    // GTK's sizes and positions are; a remembered geometry is applied over this.
    GdkRectangle work;
    gdk_monitor_get_workarea(monitor, &work);
    const ports::Rect placed = window_state::place_default(
        {options_.width + frame_allowance.width, options_.height + frame_allowance.height},
        {work.x, work.y, work.width, work.height});
    gtk_window_set_default_size(GTK_WINDOW(window_),
                                std::max(1, placed.width - frame_allowance.width),
                                std::max(1, placed.height - frame_allowance.height));
    // The frame's corner goes there (north-west gravity).
    gtk_window_move(GTK_WINDOW(window_), placed.x, placed.y);
}

expected<void, ports::Error> WebWindow::navigate(std::string_view url) {
    if (!alive()) return unexpected(window_closed());
    webkit_web_view_load_uri(view_, std::string(url).c_str());
    return {};
}

expected<void, ports::Error> WebWindow::unminimize() {
    if (!alive()) return unexpected(window_closed());
    gtk_window_deiconify(GTK_WINDOW(window_));
    return {};
}

expected<void, ports::Error> WebWindow::show() {
    if (!alive()) return unexpected(window_closed());
    gtk_widget_show(window_);
    return {};
}

expected<void, ports::Error> WebWindow::focus() {
    if (!alive()) return unexpected(window_closed());
    guint32 timestamp = GDK_CURRENT_TIME;
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) {
        // A real server time, so the window manager does not treat the
        // request as focus stealing.
        timestamp = gdk_x11_get_server_time(gdk_window);
    }
    gtk_window_present_with_time(GTK_WINDOW(window_), timestamp);
    return {};
}

expected<void, ports::Error> WebWindow::set_title(std::string_view title) {
    if (!alive()) return unexpected(window_closed());
    gtk_window_set_title(GTK_WINDOW(window_), std::string(title).c_str());
    return {};
}

std::optional<std::string> WebWindow::current_url() const {
    if (!alive()) return std::nullopt;
    const char* uri = webkit_web_view_get_uri(view_);
    if (!uri) return std::nullopt;
    return std::string(uri);
}

// GTK speaks logical pixels; the desktop's physical pixels are those times the scale factor of
// the monitor concerned: for a size, the monitor the window is on; for a position, the monitor
// that holds it.
int WebWindow::scale() const {
    GdkDisplay* display = gdk_display_get_default();
    if (!alive() || !display) return 1;
    if (GdkWindow* native = gtk_widget_get_window(window_)) {
        return scale_of(gdk_display_get_monitor_at_window(display, native));
    }
    int x = 0;
    int y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    return scale_at_logical(x, y);
}

std::optional<ports::Point> WebWindow::outer_position() const {
    if (!alive()) return std::nullopt;
    int x = 0;
    int y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    return ports::to_physical(ports::Point{x, y}, scale_at_logical(x, y));
}

std::optional<ports::Size> WebWindow::inner_size() const {
    if (!alive()) return std::nullopt;
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    return ports::to_physical(ports::Size{width, height}, scale());
}

// From the window-state events, so that it is already right while one is being reported.
bool WebWindow::is_maximized() const {
    return alive() && (state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0;
}

bool WebWindow::is_minimized() const {
    return alive() && (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

expected<void, ports::Error> WebWindow::set_outer_position(ports::Point position) {
    if (!alive()) return unexpected(window_closed());
    const ports::Point logical = ports::to_logical(position, scale_at_physical(position));
    gtk_window_move(GTK_WINDOW(window_), logical.x, logical.y);
    return {};
}

expected<void, ports::Error> WebWindow::set_inner_size(ports::Size size) {
    if (!alive()) return unexpected(window_closed());
    const ports::Size logical = ports::to_logical(size, scale());
    gtk_window_resize(GTK_WINDOW(window_), std::max(1, logical.width), std::max(1, logical.height));
    return {};
}

expected<void, ports::Error> WebWindow::maximize() {
    if (!alive()) return unexpected(window_closed());
    gtk_window_maximize(GTK_WINDOW(window_));
    return {};
}

expected<void, ports::Error> WebWindow::show_notice(std::string_view title,
                                                    std::string_view message) {
    if (!alive()) return unexpected(window_closed());
    const std::string html = shell::notice_page(title, message);
    notice_loading_ = true;
    webkit_web_view_load_alternate_html(view_, html.c_str(), "about:blank", nullptr);
    return {};
}

void WebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    // The next web process's guard announces itself anew.
    if (self->view_) webkit_compat::forget_guard(self->view_);
    // Ended on purpose by the launcher itself: nothing to recover.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !self->hooks_.on_web_process_ended)
        return;
    try {
        self->hooks_.on_web_process_ended(*self);
    } catch (...) {
    }
}

void WebWindow::request_close() {
    if (!alive()) return;
    // As the window manager's close button does; a window never mapped has nothing to ask.
    if (gtk_widget_get_realized(window_)) {
        gtk_window_close(GTK_WINDOW(window_));
    } else {
        gtk_widget_destroy(window_);  // may delete `this`
    }
}

void WebWindow::report(const ports::WindowEvent& event) {
    if (!hooks_.on_window_event) return;
    try {
        hooks_.on_window_event(*this, event);
    } catch (...) {
    }
}

gboolean WebWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    if (auto position = self->outer_position(); position && position != self->last_position_) {
        self->last_position_ = position;
        self->report({ports::WindowEventKind::moved, *position, {}, false});
    }
    if (auto size = self->inner_size(); size && size != self->last_size_) {
        self->last_size_ = size;
        self->report({ports::WindowEventKind::resized, {}, *size, false});
    }
    return FALSE;
}

gboolean WebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    self->state_ = event->new_window_state;
    if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) {
        bool maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        self->report({ports::WindowEventKind::maximized_changed, {}, {}, maximized});
    }
    if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
        bool minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        self->report({ports::WindowEventKind::minimized_changed, {}, {}, minimized});
    }
    return FALSE;
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<WebWindow*>(data)->report({ports::WindowEventKind::close_requested, {}, {}, false});
    return FALSE;  // the window closes
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    try {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            self->forward_new_window(
                webkit_navigation_policy_decision_get_navigation_action(navigation));
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            if (!webkit_compat::is_stopped_navigation_response(
                    WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
                return FALSE;
            }
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(navigation);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(request);
        // The window's own notice, loaded by show_notice(), and nothing else.
        if (self->notice_loading_ && uri && std::string_view(uri) == "about:blank") {
            self->notice_loading_ = false;
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        self->notice_loading_ = false;
        // The web process's guard cannot tell a user's navigation from a
        // script's; the engine tells here, before the guard sees the request.
        if (webkit_navigation_action_is_user_gesture(action)) {
            if (auto started = url::parse(uri ? uri : "")) self->user_navigation_ = started->href();
        }
        auto verdict = webkit_compat::navigation_verdict(
            self->view_, uri ? uri : "",
            [&](const url::Url& target) {
                // Other schemes, or no guard yet: nothing here opens the browser.
                return self->hooks_.decide_navigation
                           ? self->hooks_.decide_navigation(*self, target, true)
                           : ports::NavigationDecision::cancel;
            },
            [&](const url::Url& target, bool user_action) { self->refused(target, user_action); });
        if (verdict == ports::NavigationDecision::perform) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    } catch (...) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
}

GtkWidget* WebWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    try {
        self->forward_new_window(action);
    } catch (...) {
    }
    return nullptr;  // no window ever opens a second web window
}

void WebWindow::forward_new_window(WebKitNavigationAction* action) {
    if (!hooks_.on_new_window || !action) return;
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    hooks_.on_new_window(uri ? uri : "", webkit_navigation_action_is_user_gesture(action));
}

gboolean WebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri,
                                   GError* error, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    // Stopped on purpose: the window keeps its page, without an error page.
    if (webkit_compat::is_stopped_navigation(failing_uri)) return TRUE;
    try {
        if (self->hooks_.on_load_failed &&
            self->hooks_.on_load_failed(*self, static_cast<int>(load_errors::web_error_status(
                                                   error))) == ports::LoadFailure::replaced) {
            return TRUE;  // no error page: it would replace the new navigation
        }
    } catch (...) {
    }
    return FALSE;  // the engine's own handling stays
}

gboolean WebWindow::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    try {
        return webkit_compat::handle_guard_message(
            self->view_, message, [&](const url::Url& target, bool user_action) {
                // The last navigation the engine started on the user's input, once.
                if (self->user_navigation_ && *self->user_navigation_ == target.href()) {
                    user_action = true;
                    self->user_navigation_.reset();
                }
                self->refused(target, user_action);
            });
    } catch (...) {
        return FALSE;
    }
}

void WebWindow::refused(const url::Url& target, bool user_action) {
    if (!hooks_.decide_navigation) return;
    (void)hooks_.decide_navigation(*this, target, user_action);
}

void WebWindow::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    if (self->view_) webkit_compat::forget_page(self->view_);
    self->window_ = nullptr;
    self->view_ = nullptr;
    std::string label = self->options_.label;
    // May delete `self`.
    self->application_.window_destroyed(label);
}

}  // namespace orrimba::platform::gtk

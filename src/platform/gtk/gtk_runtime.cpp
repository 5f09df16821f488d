/*
 * Runs the launcher's GTK main loop and its WebKit windows, and carries calls between page scripts
 * and the command handler. build() has to succeed before run() or build_window(); run() then
 * queues the setup and enters the loop. A page call arrives as JSON text in a window's
 * script-message handler, goes through the runtime to the installed handler, and its reply comes
 * back through post() to the main thread. The runtime's registry holds the windows by shared
 * pointer; a window's "destroy" signal takes it out, and an empty registry ends the loop.
 */
#include "platform/gtk/gtk_runtime.hpp"

#include <gdk/gdkx.h>

#include <nlohmann/json.hpp>

#include "library/bridge.hpp"
#include "platform/gtk/webkit_compat.hpp"
#include "url/url.hpp"

namespace orrimba::gtk {

namespace {

// The signal name connected in WebWindow::create() ends in this same word; the two have to match
// or no message arrives.
constexpr const char* bridge_handler_name = "orrimba";
// The script world of the launcher's relay; page scripts cannot see it.
constexpr const char* bridge_world_name = "orrimba";
constexpr const char* resource_prefix = "/com/orrimba/launcher/";

// A missing resource yields an empty string, which build() treats as an error for the scripts. The
// prefix is put in front: "a.js" is looked up as "/com/orrimba/launcher/a.js".
std::string load_resource(const char* path) {
    std::string full = std::string(resource_prefix) + path;
    GError* raw_error = nullptr;
    GBytes* bytes = g_resources_lookup_data(full.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &raw_error);
    // Adopted so that a failed lookup's error is freed on return.
    GErrorPtr error(raw_error);
    if (!bytes) return {};
    gsize size = 0;
    auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // Copied, because `data` belongs to `bytes`, which is released next.
    std::string text(data, size);
    g_bytes_unref(bytes);
    return text;
}

// GLib callbacks carry a single pointer, so the task travels in this heap box from post() to
// free_posted().
struct PostedTask {
    platform::Task task;
};

gboolean run_posted(gpointer data) {
    auto* posted = static_cast<PostedTask*>(data);
    try {
        posted->task();
    } catch (...) {
        // Nothing throws out of a GLib callback.
    }
    // One run per post: removing the source makes GLib call free_posted().
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<PostedTask*>(data); }

}  // namespace

// ---- WebWindow ----------------------------------------------------------------

WebWindow::WebWindow(GtkRuntime& runtime, platform::WindowOptions options,
                     platform::WebViewHooks hooks)
    : runtime_(runtime), options_(std::move(options)), hooks_(std::move(hooks)) {}

// The handlers go first, so that destroying the window here does not call on_destroy() on an
// object already being torn down. After a normal close `window_` is null and just the content
// manager's handler is left to disconnect.
WebWindow::~WebWindow() {
    if (content_manager_) {
        g_signal_handlers_disconnect_by_data(content_manager_.get(), this);
    }
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        if (view_) g_signal_handlers_disconnect_by_data(view_, this);
        gtk_widget_destroy(window_);
    }
}

// The order matters: message handler and scripts are on the content manager before the view
// exists, and the signals are connected before the first load, so even the first navigation passes
// on_decide_policy(). On an error the caller drops the window.
expected<void, platform::Error> WebWindow::create() {
    content_manager_ = GObjectPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
    // Registered in the relay's world, so a page script cannot post to this handler directly and
    // has to go through the relay.
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            content_manager_.get(), bridge_handler_name, bridge_world_name)) {
        return unexpected(std::string("the page interface could not be registered"));
    }
    g_signal_connect(content_manager_.get(), "script-message-with-reply-received::orrimba",
                     G_CALLBACK(on_script_message), this);

    // Top-level documents only: frames get neither the page interface nor
    // the relay, and cannot see the relay's world.
    WebKitUserScript* page_script = webkit_user_script_new(
        runtime_.bridge_page_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    // The manager keeps its own reference; ours is dropped right after, here and for the relay
    // script.
    webkit_user_content_manager_add_script(content_manager_.get(), page_script);
    webkit_user_script_unref(page_script);
    WebKitUserScript* relay_script = webkit_user_script_new_for_world(
        runtime_.bridge_relay_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge_world_name, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_manager_.get(), relay_script);
    webkit_user_script_unref(relay_script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_user_agent(settings, options_.user_agent.c_str());
    // Scripts cannot open windows without a user gesture.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    // Context and content manager can be set at construction only, hence g_object_new(). The
    // context is the runtime's, shared by its windows.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", runtime_.web_context(),
                                         "user-content-manager", content_manager_.get(),
                                         "settings", settings, nullptr));
    g_object_unref(settings);
    if (!view_) return unexpected(std::string("the web view could not be created"));

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
    // The minimum inner size is the web view's minimum.
    gtk_widget_set_size_request(GTK_WIDGET(view_), options_.min_width, options_.min_height);
    gtk_window_set_role(GTK_WINDOW(window_), options_.label.c_str());
    // The container takes over the view's floating reference. `view_` is therefore borrowed and
    // goes with `window_`, which is why on_destroy() clears both.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view_, "user-message-received", G_CALLBACK(on_user_message), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

    webkit_compat::tell_page_its_window_kind(view_, options_.kind == platform::WindowKind::main);
    gtk_widget_show_all(window_);
    webkit_web_view_load_uri(view_, options_.first_url.c_str());
    return {};
}

// Success means that the load was started; a later failure is reported through on_load_failed().
// The view is copied into a string because the C call needs a terminating null.
expected<void, platform::Error> WebWindow::navigate(std::string_view url) {
    if (!alive()) return unexpected(std::string("window closed"));
    webkit_web_view_load_uri(view_, std::string(url).c_str());
    return {};
}

expected<void, platform::Error> WebWindow::unminimize() {
    if (!alive()) return unexpected(std::string("window closed"));
    gtk_window_deiconify(GTK_WINDOW(window_));
    return {};
}

expected<void, platform::Error> WebWindow::show() {
    if (!alive()) return unexpected(std::string("window closed"));
    gtk_widget_show(window_);
    return {};
}

expected<void, platform::Error> WebWindow::focus() {
    if (!alive()) return unexpected(std::string("window closed"));
    guint32 timestamp = GDK_CURRENT_TIME;
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    // Other display backends, and a window not yet realized, keep GDK_CURRENT_TIME.
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) {
        // A real server time, so the window manager does not treat the
        // request as focus stealing.
        timestamp = gdk_x11_get_server_time(gdk_window);
    }
    gtk_window_present_with_time(GTK_WINDOW(window_), timestamp);
    return {};
}

expected<void, platform::Error> WebWindow::set_title(std::string_view title) {
    if (!alive()) return unexpected(std::string("window closed"));
    gtk_window_set_title(GTK_WINDOW(window_), std::string(title).c_str());
    return {};
}

// Empty for a closed window and for a view that has no address yet. The text is copied because the
// engine owns it and may replace it on the next load.
std::optional<std::string> WebWindow::current_url() const {
    if (!alive()) return std::nullopt;
    const char* uri = webkit_web_view_get_uri(view_);
    if (!uri) return std::nullopt;
    return std::string(uri);
}

// TRUE tells the engine that the decision was settled here, FALSE leaves it to the engine's
// default. A new-window request is reported to the hook and then refused; a plain navigation
// follows the verdict.
gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    try {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            self->forward_new_window(webkit_navigation_policy_decision_get_navigation_action(navigation));
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            if (!webkit_compat::is_stopped_navigation_response(
                    WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
                // An ordinary response: the engine decides whether to show or download it.
                return FALSE;
            }
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(request);
        // The lambda puts the target to the window's hook. Without a hook it answers cancel, so a
        // window set up without one does not navigate by default.
        auto verdict = webkit_compat::navigation_verdict(
            uri ? uri : "", [&](const url::Url& target) {
                return self->hooks_.decide_navigation ? self->hooks_.decide_navigation(target)
                                                      : platform::NavigationDecision::cancel;
            });
        if (verdict == platform::NavigationDecision::perform) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    } catch (...) {
        // A throw counts as a refusal: the decision is still settled, and the navigation does not
        // go through.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
}

// Reports the request through the same hook as on_decide_policy() before refusing it.
GtkWidget* WebWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    try {
        self->forward_new_window(action);
    } catch (...) {
    }
    return nullptr;  // no window ever opens a second web window
}

// The gesture flag lets the hook tell a user's click from a script's own attempt. A missing
// address is passed as an empty string; without a hook the request is dropped.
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
        // The hook runs before the engine's own error handling, which follows from the FALSE
        // below.
        if (self->hooks_.on_load_failed) {
            self->hooks_.on_load_failed(*self, webkit_compat::connectivity_status(error));
        }
    } catch (...) {
    }
    return FALSE;  // the engine's own handling stays
}

// Takes messages from the web process. The return value says whether the message was handled;
// after an exception it is FALSE and the engine's default applies.
gboolean WebWindow::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    try {
        return webkit_compat::handle_stopped_navigation(message, [&](const url::Url& target) {
            // Called for what the hook does with the address. The verdict is discarded, as there
            // is no policy decision here to settle.
            if (self->hooks_.decide_navigation) (void)self->hooks_.decide_navigation(target);
        });
    } catch (...) {
        return FALSE;
    }
}

// Accepts a JSON text such as {"command":"x","args":{}} and passes it on as a command call. The
// answer may come long after this returns, so whatever the reply needs is referenced up front.
gboolean WebWindow::on_script_message(WebKitUserContentManager*, JSCValue* message,
                                      WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    GObjectPtr<JSCContext> context = GObjectPtr<JSCContext>::ref(jsc_value_get_context(message));
    // Released by the task that `send` posts. `send` therefore has to be called exactly once per
    // message: a second call would use a reply already given back.
    webkit_script_message_reply_ref(reply);

    // One answer, on the main thread, as JSON text the relay parses.
    auto send = [runtime = &self->runtime_, reply, context](bridge::Answer answer) mutable {
        // The relay receives {"ok":value} or {"error":value}, never both.
        nlohmann::ordered_json envelope = nlohmann::ordered_json::object();
        if (answer) {
            envelope["ok"] = std::move(*answer);
        } else {
            envelope["error"] = std::move(answer.error());
        }
        // Compact, on one line. Bytes that are not valid UTF-8 become replacement characters; the
        // default handler would throw instead.
        std::string text = envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        // A command may answer from a worker thread, while the script engine's objects are used on
        // the main thread. The task holds the context and the reply but not the window, so it
        // still works once the window has closed.
        runtime->post([reply, context, text = std::move(text)] {
            JSCValue* value = jsc_value_new_string(context.get(), text.c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
            webkit_script_message_reply_unref(reply);
        });
    };

    try {
        bridge::CommandCall call;
        // Works because build_window() creates windows with std::make_shared.
        call.caller = self->shared_from_this();
        // From here on the call owns the reply, so the malformed case below answers through it as
        // well.
        call.reply = std::move(send);
        bool well_formed = false;
        if (jsc_value_is_string(message)) {
            GCharPtr text(jsc_value_to_string(message));
            // Parsing does not throw: bad text gives a discarded value, which fails is_object().
            // So "[1]" and {"command":5} are malformed too, while {"command":"x"} passes with
            // empty args.
            auto request = nlohmann::ordered_json::parse(text.get(), nullptr, false);
            if (request.is_object() && request.contains("command") && request["command"].is_string()) {
                call.name = request["command"].get<std::string>();
                call.args = request.contains("args") ? request["args"] : nlohmann::ordered_json::object();
                well_formed = true;
            }
        }
        if (!well_formed) {
            // Answered rather than ignored, so the page's pending call ends with an error.
            call.reply(unexpected(std::string("malformed call")));
            return TRUE;
        }
        self->runtime_.deliver_page_call(std::move(call));
    } catch (...) {
        // The reply may already be gone with the call; nothing more to do.
    }
    return TRUE;
}

// Runs however the window is closed, except from the destructor, which disconnects it first.
// forget_page() still needs the view, so it precedes the clearing; the null pointers then keep the
// destructor from destroying the window again.
void WebWindow::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    if (self->view_) webkit_compat::forget_page(self->view_);
    self->window_ = nullptr;
    self->view_ = nullptr;
    // A copy, since erasing the registry entry by this label may free `self` and its options.
    std::string label = self->options_.label;
    // May delete `self`.
    self->runtime_.window_destroyed(label);
}

// ---- GtkRuntime -----------------------------------------------------------------

GtkRuntime::GtkRuntime() : main_thread_(std::this_thread::get_id()) {}

// Null when build() was not called or failed before creating the loop.
GtkRuntime::~GtkRuntime() {
    if (loop_) g_main_loop_unref(loop_);
}

// Until a handler is set, page calls are answered with an error by deliver_page_call().
void GtkRuntime::set_page_call_handler(std::function<void(bridge::CommandCall)> handler) {
    page_call_handler_ = std::move(handler);
}

void GtkRuntime::set_second_launch_handler(std::function<void(platform::ForwardedLaunch)> handler) {
    second_launch_handler_ = std::move(handler);
}

// Each step returns its error instead of ending the process; gtk_init_check() is used because
// gtk_init() would exit without a display.
expected<void, platform::Error> GtkRuntime::build(const config::Configuration& configuration) {
    if (!gtk_init_check(nullptr, nullptr)) {
        return unexpected(std::string("cannot open the display"));
    }
    g_set_prgname(std::string(config::executable_name).c_str());
    g_set_application_name(configuration.product_name.c_str());

    page_script_ = load_resource("src/platform/gtk/js/bridge_page.js");
    relay_script_ = load_resource("src/platform/gtk/js/bridge_relay.js");
    // Without either script no page could reach the launcher, so startup stops here.
    if (page_script_.empty() || relay_script_.empty()) {
        return unexpected(std::string("built-in scripts are missing"));
    }

    GList* icons = nullptr;
    for (const char* size : {"32x32", "128x128", "256x256"}) {
        std::string path = std::string(resource_prefix) + "icons/" + size + ".png";
        // A size that cannot be loaded is skipped; the icon is not worth failing for.
        if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(path.c_str(), nullptr)) {
            icons = g_list_append(icons, icon);
        }
    }
    gtk_window_set_default_icon_list(icons);
    // GTK holds its own references to the icons, so the list and ours are released.
    g_list_free_full(icons, g_object_unref);

    context_ = GObjectPtr<WebKitWebContext>(webkit_web_context_new());
    if (!context_) return unexpected(std::string("the web-view environment could not be created"));
    // The context is set up before any window can be built on it.
    if (auto compat = webkit_compat::set_up_context(context_.get(), configuration); !compat) {
        return compat;
    }
    loop_ = g_main_loop_new(nullptr, FALSE);
    // Set last, so build_window() refuses until the steps above have succeeded.
    built_ = true;
    return {};
}

// Queued before the loop starts, so `setup` runs inside the running loop. It has to return its
// failure, which ends the process with status 1; an exception would stop in run_posted(). The loop
// itself lasts until window_destroyed() quits it.
void GtkRuntime::run(std::move_only_function<expected<void, platform::Error>()> setup) {
    post([this, setup = std::move(setup)]() mutable {
        if (auto result = setup(); !result) {
            g_printerr("error while running %s: %s\n", std::string(config::product_name).c_str(),
                       result.error().c_str());
            std::exit(1);
        }
    });
    g_main_loop_run(loop_);
}

// Callable from any thread. The task never runs inside this call, even on the main thread, but in
// a later turn of the loop. Default priority puts it ahead of GTK's redraws and ordinary idle
// work, and tasks run in the order posted.
void GtkRuntime::post(platform::Task task) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new PostedTask{std::move(task)}, free_posted);
}

// Compares with the thread that constructed the runtime, so that has to be the one that runs the
// loop.
bool GtkRuntime::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

// A task has a thread of its own either way, so one that blocks holds up no other.
bool GtkRuntime::spawn_blocking(platform::Task task) { return spawn(std::move(task)); }

// The thread is detached: nobody waits for it, and the process may end before the task does. False
// means that no thread could be started and the task was dropped.
bool GtkRuntime::spawn(platform::Task task) {
    try {
        std::thread([task = std::move(task)]() mutable {
            try {
                // An exception leaving a thread's function would terminate the program, so it is
                // swallowed.
                task();
            } catch (...) {
            }
        }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

std::shared_ptr<platform::Window> GtkRuntime::find_window(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

// Labels are unique among open windows; one becomes free again when its window is destroyed.
expected<std::shared_ptr<platform::Window>, platform::Error> GtkRuntime::build_window(
    const platform::WindowOptions& options, platform::WebViewHooks hooks) {
    if (!built_) return unexpected(std::string("the application is not built"));
    if (windows_.contains(options.label)) {
        return unexpected("a window labelled " + options.label + " already exists");
    }
    auto window = std::make_shared<WebWindow>(*this, options, std::move(hooks));
    // Entered before create(), so a lookup by label already finds the window while it is being
    // built.
    windows_.emplace(options.label, window);
    if (auto created = window->create(); !created) {
        // Together with the local pointer this drops the half-built window, whose destructor
        // cleans up.
        windows_.erase(options.label);
        return unexpected(created.error());
    }
    return std::shared_ptr<platform::Window>(window);
}

// Called from a window's on_destroy(). The erase may delete that window, so `label` must not refer
// to its members. With two windows open, closing the first leaves the loop running and closing the
// second ends it.
void GtkRuntime::window_destroyed(const std::string& label) {
    windows_.erase(label);
    // The launcher ends when its last window closes.
    if (windows_.empty() && loop_) g_main_loop_quit(loop_);
}

// The handler takes over the call and with it the duty to reply. Without a handler the page still
// gets an answer.
void GtkRuntime::deliver_page_call(bridge::CommandCall call) {
    if (!page_call_handler_) {
        call.reply(unexpected(std::string("no command handler")));
        return;
    }
    page_call_handler_(std::move(call));
}

void GtkRuntime::adopt_single_instance(int listen_fd) {
    // A negative descriptor means there is no socket to listen on.
    if (listen_fd < 0) return;
    // The receiver is handed post() as its way onto the main thread. Both lambdas hold a plain
    // `this`, so the runtime has to outlive it.
    auto receiver = instance::LaunchReceiver::start(
        listen_fd, [this](instance::MainThreadTask task) { post(std::move(task)); },
        [this](instance::ForwardedLaunch launch) {
            deliver_forwarded_launch(
                {std::move(launch.working_directory), std::move(launch.arguments)});
        });
    // Without a receiver later launches find nobody and are dropped; the
    // launcher itself keeps working.
    if (receiver) launch_receiver_ = std::move(*receiver);
}

// A launch that arrives before a handler is set is dropped.
void GtkRuntime::deliver_forwarded_launch(platform::ForwardedLaunch launch) {
    if (second_launch_handler_) second_launch_handler_(std::move(launch));
}

expected<void, platform::Error> GtkRuntime::open_in_browser(std::string_view url) {
    GError* raw_error = nullptr;
    gboolean ok = g_app_info_launch_default_for_uri(std::string(url).c_str(), nullptr, &raw_error);
    // Owned at once, so it is freed on either path. It may be null even on failure, hence the
    // fallback text.
    GErrorPtr error(raw_error);
    if (!ok) return unexpected(std::string(error ? error->message : "could not open the browser"));
    return {};
}

// Builds the path without creating the folder: a base of "/home/u/.local/share" gives that path
// plus the identifier.
expected<std::filesystem::path, platform::Error> GtkRuntime::app_data_dir() {
    const char* base = g_get_user_data_dir();
    if (!base || !*base) return unexpected(std::string("no user data folder"));
    return std::filesystem::path(base) / std::string(config::identifier);
}

// Follows app_data_dir(), with the user's configuration folder as the base.
expected<std::filesystem::path, platform::Error> GtkRuntime::app_config_dir() {
    const char* base = g_get_user_config_dir();
    if (!base || !*base) return unexpected(std::string("no user configuration folder"));
    return std::filesystem::path(base) / std::string(config::identifier);
}

std::optional<std::string> GtkRuntime::web_runtime_version() {
    // WebKitGTK is not the runtime whose major version the user agent names.
    return std::nullopt;
}

}  // namespace orrimba::gtk

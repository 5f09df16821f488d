#include "platform/gtk/application.hpp"

#include <glib-unix.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <csignal>
#include <vector>

#include "app/fatal_dialog.hpp"
#include "platform/gtk/dialogs.hpp"
#include "platform/gtk/resources.hpp"
#include "platform/gtk/web_window.hpp"
#include "platform/gtk/webkit_compat.hpp"
#include "ports/pixels.hpp"
#include "ports/thread.hpp"
#include "util/fatal.hpp"

namespace orrimba::platform::gtk {

namespace {

// The thread GTK was started on: the only one where a fatal error's dialog can run.
std::thread::id fatal_thread;

struct PostedTask {
    ports::Task task;
};

gboolean run_posted(gpointer data) {
    auto* posted = static_cast<PostedTask*>(data);
    try {
        posted->task();
    } catch (...) {
        // Nothing throws out of a GLib callback.
    }
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<PostedTask*>(data); }

// The engine keeps website data (cookies, local storage, IndexedDB, HSTS)
// and its HTTP cache in folders of the launcher's own.
constexpr const char* web_data_folder = "webkit";
constexpr const char* cookie_file = "cookies.sqlite";

// Earlier builds let the engine pick its folders, named after the program
// ($XDG_DATA_HOME/orrimba, $XDG_CACHE_HOME/orrimba). Their contents have the
// same layout as the launcher's own folders, so the first start that finds
// one and no folder of the launcher's own yet moves it over whole. Anything
// that is not plainly such a folder is left where it is.
void move_earlier_web_data(const std::filesystem::path& earlier, const std::filesystem::path& now) {
    std::error_code error;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(earlier, error))) return;
    if (std::filesystem::exists(std::filesystem::symlink_status(now, error))) return;
    std::filesystem::create_directories(now.parent_path(), error);
    if (error) return;
    std::filesystem::rename(earlier, now, error);
    if (error)
        g_printerr("could not move %s to %s: %s\n", earlier.c_str(), now.c_str(),
                   error.message().c_str());
}

// Whether this process may make a user namespace, which the engine's
// bubblewrap sandbox needs; the reason when not. Tried in a short-lived
// child, so this process stays as it is.
std::optional<std::string> sandbox_unavailable() {
    if (!GCharPtr(g_find_program_in_path("bwrap")) &&
        !g_file_test("/usr/bin/bwrap", G_FILE_TEST_IS_EXECUTABLE)) {
        return "bubblewrap (bwrap) is not installed";
    }
    const pid_t child = fork();
    if (child == 0) _exit(unshare(CLONE_NEWUSER) == 0 ? 0 : 1);
    if (child < 0) return std::nullopt;  // cannot tell: let the engine try
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
    return "this system does not let programs make user namespaces";
}

GObjectPtr<WebKitWebContext> make_web_context(const ports::RuntimeOptions& options) {
    const std::filesystem::path data =
        std::filesystem::path(g_get_user_data_dir()) / options.identifier / web_data_folder;
    const std::filesystem::path cache =
        std::filesystem::path(g_get_user_cache_dir()) / options.identifier / web_data_folder;
    move_earlier_web_data(std::filesystem::path(g_get_user_data_dir()) / options.program_name,
                          data);
    move_earlier_web_data(std::filesystem::path(g_get_user_cache_dir()) / options.program_name,
                          cache);

    GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    if (!manager) return {};
    // Persistent cookies survive a restart, as in a browser; session cookies
    // (no expiry) are never written and end with the process.
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(manager.get()), (data / cookie_file).c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    GObjectPtr<WebKitWebContext> context(
        webkit_web_context_new_with_website_data_manager(manager.get()));
    // Pages and every frame in them, outside ones included, run in the
    // engine's sandbox: no view of the user's files beyond what it binds in.
    if (auto reason = sandbox_unavailable()) {
        g_printerr("%s: web pages run WITHOUT the web engine's sandbox: %s\n",
                   options.application_name.c_str(), reason->c_str());
    } else {
        webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
    }
    return context;
}

ports::Rect scaled(const GdkRectangle& r, int scale) {
    return ports::to_physical(ports::Rect{r.x, r.y, r.width, r.height}, scale);
}

// SIGTERM, SIGINT and SIGHUP: the launcher closes its windows and ends normally.
gboolean on_end_signal(gpointer data) {
    static_cast<Application*>(data)->close_all_windows();
    return G_SOURCE_CONTINUE;
}

}  // namespace

Application::Application() : main_thread_(std::this_thread::get_id()) {}

Application::~Application() {
    if (loop_) g_main_loop_unref(loop_);
}

void Application::set_page_call_handler(std::function<void(ports::PageCall)> handler) {
    page_call_handler_ = std::move(handler);
}

void Application::set_second_launch_handler(std::function<void(ports::ForwardedLaunch)> handler) {
    second_launch_handler_ = std::move(handler);
}

expected<void, ports::Error> Application::build(const ports::RuntimeOptions& options) {
    if (!gtk_init_check(nullptr, nullptr))
        return unexpected(std::string("cannot open the display"));
    // A display is there: a fatal error is shown as well as printed, when it happens where a
    // dialog can run (this thread; a worker's is only printed).
    fatal_thread = std::this_thread::get_id();
    util::set_fatal_reporter([](std::string_view message) {
        if (std::this_thread::get_id() != fatal_thread) return;
        dialogs::run_message(app::fatal_error_dialog(message));
    });
    g_set_prgname(options.program_name.c_str());
    g_set_application_name(options.application_name.c_str());
    identifier_ = options.identifier;
    resources::set_default_window_icons();

    context_ = make_web_context(options);
    if (!context_) return unexpected(std::string("the web-view environment could not be created"));
    if (auto compat = webkit_compat::set_up_context(context_.get()); !compat) return compat;
    loop_ = g_main_loop_new(nullptr, FALSE);
    built_ = true;
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(signal_number, on_end_signal, this);
    }
    return {};
}

void Application::run(std::move_only_function<expected<void, ports::Error>()> setup,
                      ports::Task at_exit) {
    post([setup = std::move(setup)]() mutable {
        if (auto result = setup(); !result) {
            util::fatal(std::string("error while running ") + g_get_application_name() + ": " +
                        result.error());
        }
    });
    g_main_loop_run(loop_);
    at_exit();
}

void Application::post(ports::Task task) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new PostedTask{std::move(task)}, free_posted);
}

bool Application::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

bool Application::spawn_blocking(ports::Task task) { return spawn(std::move(task)); }

bool Application::spawn(ports::Task task) { return ports::run_detached(std::move(task)); }

std::shared_ptr<ports::Window> Application::find_window(std::string_view label) {
    return windows_.find(label);
}

expected<std::shared_ptr<ports::Window>, ports::Error> Application::build_window(
    const ports::WindowOptions& options, ports::WebViewHooks hooks) {
    if (!built_) return unexpected(std::string("the application is not built"));
    if (closing_) return unexpected(std::string("the launcher is closing"));
    return windows_.add(options.label,
                        std::make_shared<WebWindow>(*this, options, std::move(hooks)),
                        [&](WebWindow& window) { return window.create(); });
}

void Application::close_all_windows() {
    closing_ = true;
    dialogs::dismiss_all();
    if (windows_.empty()) {
        if (loop_) g_main_loop_quit(loop_);
        return;
    }
    // The last one to go ends the loop (window_destroyed).
    for (const auto& window : windows_.all()) window->request_close();
}

void Application::window_destroyed(const std::string& label) {
    // The launcher ends when its last window closes.
    if (windows_.remove(label) && loop_) g_main_loop_quit(loop_);
}

std::vector<ports::Monitor> Application::monitors() {
    std::vector<ports::Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (!monitor) continue;
        GdkRectangle bounds;
        GdkRectangle work_area;
        gdk_monitor_get_geometry(monitor, &bounds);
        gdk_monitor_get_workarea(monitor, &work_area);
        int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
        out.push_back({scaled(bounds, scale), scaled(work_area, scale), scale});
    }
    return out;
}

void Application::show_message_dialog(ports::MessageDialog dialog, ports::DialogAnswer answer) {
    GtkWindow* owner = windows_.owner(dialog.owner_label);
    dialogs::show_message(owner, std::move(dialog), std::move(answer));
}

std::unique_ptr<ports::ProgressWindow> Application::show_progress_dialog(
    ports::ProgressDialog dialog, ports::ProgressState state, ports::ProgressCancel cancelled) {
    GtkWindow* owner = windows_.owner(dialog.owner_label);
    return dialogs::show_progress(owner, std::move(dialog), std::move(state), std::move(cancelled));
}

void Application::deliver_page_call(ports::PageCall call) {
    if (!page_call_handler_) {
        call.reply("{\"error\":\"no command handler\"}");
        return;
    }
    page_call_handler_(std::move(call));
}

void Application::adopt_single_instance(int listen_fd) {
    if (listen_fd < 0) return;
    auto receiver = posix::LaunchReceiver::start(
        listen_fd, [this](posix::MainThreadTask task) { post(std::move(task)); },
        [this](instance::ForwardedLaunch launch) {
            if (second_launch_handler_) {
                second_launch_handler_(
                    {std::move(launch.working_directory), std::move(launch.arguments)});
            }
        });
    // Without a receiver later launches find nobody and are dropped; the
    // launcher itself keeps working.
    if (receiver) launch_receiver_ = std::move(*receiver);
}

expected<void, ports::Error> Application::open_in_browser(std::string_view url) {
    GError* raw_error = nullptr;
    gboolean ok = g_app_info_launch_default_for_uri(std::string(url).c_str(), nullptr, &raw_error);
    GErrorPtr error(raw_error);
    if (!ok) return unexpected(std::string(error ? error->message : "could not open the browser"));
    return {};
}

expected<std::filesystem::path, ports::Error> Application::app_data_dir() {
    const char* base = g_get_user_data_dir();
    if (!base || !*base) return unexpected(std::string("no user data folder"));
    return std::filesystem::path(base) / identifier_;
}

expected<std::filesystem::path, ports::Error> Application::app_config_dir() {
    const char* base = g_get_user_config_dir();
    if (!base || !*base) return unexpected(std::string("no user configuration folder"));
    return std::filesystem::path(base) / identifier_;
}

std::optional<std::string> Application::web_runtime_version() {
    // WebKitGTK is not the runtime whose major version the user agent names.
    return std::nullopt;
}

}  // namespace orrimba::platform::gtk

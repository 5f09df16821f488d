// The GTK 3 + WebKitGTK application: the main loop, main-thread tasks and
// workers, the window registry, the shared web context, per-user folders,
// monitors and the desktop services.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/posix/launch_receiver.hpp"
#include "platform/runtime.hpp"

namespace orrimba::platform::gtk {

class WebWindow;

class Application final : public Runtime, public Desktop {
public:
    Application();
    ~Application() override;

    // Runtime
    void set_page_call_handler(std::function<void(PageCall)> handler) override;
    void set_second_launch_handler(std::function<void(ForwardedLaunch)> handler) override;
    expected<void, Error> build(const RuntimeOptions& options) override;
    Desktop& desktop() override { return *this; }
    void run(std::move_only_function<expected<void, Error>()> setup, Task at_exit) override;

    // Desktop
    void post(Task task) override;
    bool on_main_thread() const override;
    bool spawn_blocking(Task task) override;
    bool spawn(Task task) override;
    std::shared_ptr<Window> find_window(std::string_view label) override;
    expected<std::shared_ptr<Window>, Error> build_window(const WindowOptions& options,
                                                          WebViewHooks hooks) override;
    std::vector<Monitor> monitors() override;
    void show_message_dialog(MessageDialog dialog, DialogAnswer answer) override;
    std::unique_ptr<ProgressWindow> show_progress_dialog(ProgressDialog dialog, ProgressState state,
                                                         ProgressCancel cancelled) override;
    expected<void, Error> open_in_browser(std::string_view url) override;
    expected<std::filesystem::path, Error> app_data_dir() override;
    expected<std::filesystem::path, Error> app_config_dir() override;
    std::optional<std::string> web_runtime_version() override;

    // Starts receiving later launches on the single-instance socket.
    void adopt_single_instance(int listen_fd);

    // For the adapter's own use.
    WebKitWebContext* web_context() const { return context_.get(); }
    void deliver_page_call(PageCall call);
    void window_destroyed(const std::string& label);
    // Asks every window to close, as a desktop does at logout; no window is built afterwards.
    // The event loop ends when the last one has gone.
    void close_all_windows();

private:
    std::thread::id main_thread_;
    std::string identifier_;
    GObjectPtr<WebKitWebContext> context_;
    std::map<std::string, std::shared_ptr<WebWindow>, std::less<>> windows_;
    std::function<void(PageCall)> page_call_handler_;
    std::function<void(ForwardedLaunch)> second_launch_handler_;
    std::unique_ptr<posix::LaunchReceiver> launch_receiver_;
    GMainLoop* loop_ = nullptr;
    bool built_ = false;
    bool closing_ = false;
};

}  // namespace orrimba::platform::gtk

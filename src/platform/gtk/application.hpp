// The GTK 3 + WebKitGTK application: the main loop, main-thread tasks and
// workers, the window registry, the shared web context, per-user folders,
// monitors and the desktop services.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <thread>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/posix/launch_receiver.hpp"
#include "ports/runtime.hpp"
#include "ports/window_registry.hpp"

namespace orrimba::platform::gtk {

class WebWindow;

class Application final : public ports::Runtime, public ports::Desktop {
public:
    Application();
    ~Application() override;

    // Runtime
    void set_page_call_handler(std::function<void(ports::PageCall)> handler) override;
    void set_second_launch_handler(std::function<void(ports::ForwardedLaunch)> handler) override;
    expected<void, ports::Error> build(const ports::RuntimeOptions& options) override;
    ports::Desktop& desktop() override { return *this; }
    void run(std::move_only_function<expected<void, ports::Error>()> setup,
             ports::Task at_exit) override;

    // Desktop
    void post(ports::Task task) override;
    bool on_main_thread() const override;
    bool spawn_blocking(ports::Task task) override;
    bool spawn(ports::Task task) override;
    std::shared_ptr<ports::Window> find_window(std::string_view label) override;
    expected<std::shared_ptr<ports::Window>, ports::Error> build_window(
        const ports::WindowOptions& options, ports::WebViewHooks hooks) override;
    std::vector<ports::Monitor> monitors() override;
    void show_message_dialog(ports::MessageDialog dialog, ports::DialogAnswer answer) override;
    std::unique_ptr<ports::ProgressWindow> show_progress_dialog(
        ports::ProgressDialog dialog, ports::ProgressState state,
        ports::ProgressCancel cancelled) override;
    expected<void, ports::Error> open_in_browser(std::string_view url) override;
    expected<std::filesystem::path, ports::Error> app_data_dir() override;
    expected<std::filesystem::path, ports::Error> app_config_dir() override;
    std::optional<std::string> web_runtime_version() override;

    // Starts receiving later launches on the single-instance socket.
    void adopt_single_instance(int listen_fd);

    // For the adapter's own use.
    WebKitWebContext* web_context() const { return context_.get(); }
    void deliver_page_call(ports::PageCall call);
    void window_destroyed(const std::string& label);
    // Asks every window to close, as a desktop does at logout; no window is built afterwards.
    // The event loop ends when the last one has gone.
    void close_all_windows();

private:
    std::thread::id main_thread_;
    std::string identifier_;
    GObjectPtr<WebKitWebContext> context_;
    ports::WindowRegistry<WebWindow> windows_;
    std::function<void(ports::PageCall)> page_call_handler_;
    std::function<void(ports::ForwardedLaunch)> second_launch_handler_;
    std::unique_ptr<posix::LaunchReceiver> launch_receiver_;
    GMainLoop* loop_ = nullptr;
    bool built_ = false;
    bool closing_ = false;
};

}  // namespace orrimba::platform::gtk

// The Win32 application: the message loop on the main thread (a COM
// single-threaded apartment), tasks posted to it, worker threads, the window
// registry, monitors with their DPI, per-user folders and the desktop
// services.
#pragma once

#include <windows.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win32/unique_handle.hpp"
#include "platform/win32/web_view_host.hpp"
#include "ports/runtime.hpp"
#include "ports/window_registry.hpp"

namespace orrimba::platform::win32 {

class WebWindow;

class Application final : public ports::Runtime, public ports::Desktop {
public:
    // `make_view` fills every window built with its web view.
    explicit Application(WebViewFactory make_view);
    explicit Application(WebViewEngine engine);
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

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

    // For the adapter's own use, main thread.
    void deliver_page_call(ports::PageCall call);
    void deliver_second_launch(ports::ForwardedLaunch launch);
    void window_destroyed(const std::string& label);
    // Closes every window as its close box does; no window is built afterwards.
    // The message loop ends when the last one has gone.
    void close_all_windows();
    // The session ends (logoff, shutdown, an installer's restart manager):
    // every window closes and the normal exit runs now, since the system
    // may end the process as soon as it has been told.
    void end_session();

private:
    static LRESULT CALLBACK message_procedure(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam) noexcept;
    void run_posted_tasks();
    void finish();

    WebViewEngine engine_;
    DWORD main_thread_ = 0;
    bool com_initialised_ = false;
    std::string identifier_;
    std::string application_name_;
    UniqueWindow messages_;  // message-only: posted tasks arrive here
    ports::WindowRegistry<WebWindow> windows_;
    std::function<void(ports::PageCall)> page_call_handler_;
    std::function<void(ports::ForwardedLaunch)> second_launch_handler_;
    ports::Task at_exit_;
    bool built_ = false;
    bool closing_ = false;
    bool running_ = false;

    std::mutex tasks_mutex_;
    std::deque<ports::Task> tasks_;  // guarded by tasks_mutex_
    bool loop_ended_ = false;  // guarded by tasks_mutex_: later tasks are dropped
};

}  // namespace orrimba::platform::win32

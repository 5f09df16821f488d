#include "platform/win32/application.hpp"

#include <objbase.h>
#include <shellscalingapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/win32/engine_handler.hpp"
#include "platform/win32/services.hpp"
#include "platform/win32/window.hpp"
#include "ports/thread.hpp"
#include "util/fatal.hpp"

namespace orrimba::platform::win32 {

namespace {

constexpr wchar_t message_window_class[] = L"com.orrimba.launcher-tasks";
constexpr UINT run_tasks_message = WM_APP + 1;

ports::Rect rect_of(const RECT& r) { return {r.left, r.top, r.right - r.left, r.bottom - r.top}; }

// The whole-number scale nearest the monitor's DPI (96 is 100 %), at least 1.
int scale_of(HMONITOR monitor) {
    UINT dpi_x = USER_DEFAULT_SCREEN_DPI;
    UINT dpi_y = USER_DEFAULT_SCREEN_DPI;
    if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y))) return 1;
    return std::max(
        1, static_cast<int>((dpi_x + USER_DEFAULT_SCREEN_DPI / 2) / USER_DEFAULT_SCREEN_DPI));
}

BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) noexcept {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(monitor, &info)) return TRUE;
    try {
        reinterpret_cast<std::vector<ports::Monitor>*>(data)->push_back(
            {rect_of(info.rcMonitor), rect_of(info.rcWork), scale_of(monitor)});
    } catch (...) {
        return FALSE;
    }
    return TRUE;
}

}  // namespace

Application::Application(WebViewFactory make_view)
    : Application(WebViewEngine{std::move(make_view), {}, {}}) {}

Application::Application(WebViewEngine engine)
    : engine_(std::move(engine)), main_thread_(GetCurrentThreadId()) {}

Application::~Application() {
    windows_.clear();
    messages_.reset();
    if (com_initialised_) CoUninitialize();
}

void Application::set_page_call_handler(std::function<void(ports::PageCall)> handler) {
    page_call_handler_ = std::move(handler);
}

void Application::set_second_launch_handler(std::function<void(ports::ForwardedLaunch)> handler) {
    second_launch_handler_ = std::move(handler);
}

expected<void, ports::Error> Application::build(const ports::RuntimeOptions& options) {
    // The web view (WebView2) and the shell's dialogs want a single-threaded
    // apartment on the thread that owns the windows.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com) && com != RPC_E_CHANGED_MODE) {
        return unexpected(ports::Error("COM could not be initialised"));
    }
    com_initialised_ = SUCCEEDED(com);
    identifier_ = options.identifier;
    application_name_ = options.application_name;

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = message_procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = message_window_class;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return unexpected(ports::Error("the task window class could not be registered"));
    }
    if (!WebWindow::register_class()) {
        return unexpected(ports::Error("the window class could not be registered"));
    }
    HWND messages = CreateWindowExW(0, message_window_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                    nullptr, wc.hInstance, nullptr);
    if (!messages) return unexpected(ports::Error("the task window could not be created"));
    SetWindowLongPtrW(messages, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    {
        std::lock_guard lock(tasks_mutex_);
        messages_.reset(messages);
        // Tasks posted before there was a window to wake.
        if (!tasks_.empty()) PostMessageW(messages, run_tasks_message, 0, 0);
    }
    // The web-view engine last: it may run a message loop while it starts,
    // which needs the task window.
    if (engine_.start) {
        if (auto started = engine_.start(options); !started) return unexpected(started.error());
    }
    built_ = true;
    return {};
}

void Application::run(std::move_only_function<expected<void, ports::Error>()> setup,
                      ports::Task at_exit) {
    at_exit_ = std::move(at_exit);
    running_ = true;
    post([this, setup = std::move(setup)]() mutable {
        if (auto result = setup(); !result) {
            util::fatal("error while running " + application_name_ + ": " + result.error());
        }
    });
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    std::deque<ports::Task> dropped;
    {
        std::lock_guard lock(tasks_mutex_);
        loop_ended_ = true;
        dropped.swap(tasks_);
    }
    finish();
}

void Application::finish() {
    if (!running_) return;
    running_ = false;
    if (at_exit_) {
        try {
            at_exit_();
        } catch (...) {
        }
    }
}

void Application::post(ports::Task task) {
    HWND wake = nullptr;
    {
        std::lock_guard lock(tasks_mutex_);
        if (loop_ended_) return;  // nothing would run it
        tasks_.push_back(std::move(task));
        wake = messages_.get();
    }
    // When the queue is full the task still waits its turn: the next wake-up runs it.
    if (wake) PostMessageW(wake, run_tasks_message, 0, 0);
}

void Application::run_posted_tasks() {
    std::size_t pending = 0;
    {
        std::lock_guard lock(tasks_mutex_);
        pending = tasks_.size();
    }
    // Only those already there: a task that posts again waits for the next round,
    // so window messages are not starved.
    for (; pending > 0; --pending) {
        ports::Task task;
        {
            std::lock_guard lock(tasks_mutex_);
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        try {
            task();
        } catch (...) {
            // Nothing throws out of a window procedure.
        }
    }
}

LRESULT CALLBACK Application::message_procedure(HWND window, UINT message, WPARAM wparam,
                                                LPARAM lparam) noexcept {
    if (message == run_tasks_message) {
        if (auto* self = reinterpret_cast<Application*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
            self->run_posted_tasks();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

bool Application::on_main_thread() const { return GetCurrentThreadId() == main_thread_; }

bool Application::spawn_blocking(ports::Task task) { return ports::run_detached(std::move(task)); }

bool Application::spawn(ports::Task task) { return ports::run_detached(std::move(task)); }

std::shared_ptr<ports::Window> Application::find_window(std::string_view label) {
    return windows_.find(label);
}

expected<std::shared_ptr<ports::Window>, ports::Error> Application::build_window(
    const ports::WindowOptions& options, ports::WebViewHooks hooks) {
    if (!built_) return unexpected(ports::Error("the application is not built"));
    if (closing_) return unexpected(ports::Error("the launcher is closing"));
    return windows_.add(options.label,
                        std::make_shared<WebWindow>(*this, options, std::move(hooks)),
                        [&](WebWindow& window) { return window.create(engine_.make_view); });
}

void Application::window_destroyed(const std::string& label) {
    // The launcher ends when its last window has gone.
    if (windows_.remove(label)) PostQuitMessage(0);
}

void Application::close_all_windows() {
    closing_ = true;
    if (windows_.empty()) {
        PostQuitMessage(0);
        return;
    }
    // The last one to go ends the loop (window_destroyed).
    for (const auto& window : windows_.all()) window->close();
}

void Application::end_session() {
    close_all_windows();
    finish();
}

std::vector<ports::Monitor> Application::monitors() {
    std::vector<ports::Monitor> out;
    EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&out));
    return out;
}

void Application::show_message_dialog(ports::MessageDialog dialog, ports::DialogAnswer answer) {
    // The dialog runs a modal loop of its own; started from a task, it never
    // holds up the caller.
    post([this, dialog = std::move(dialog), answer = std::move(answer)]() mutable {
        HWND owner = windows_.owner(dialog.owner_label);
        run_message_dialog(owner, dialog, std::move(answer));
    });
}

std::unique_ptr<ports::ProgressWindow> Application::show_progress_dialog(
    ports::ProgressDialog dialog, ports::ProgressState state, ports::ProgressCancel cancelled) {
    std::string owner_label = dialog.owner_label;
    auto parts = progress_dialog(std::move(dialog), std::move(state), std::move(cancelled));
    // Its modal loop starts from a task, as a message dialog's does.
    post([this, owner_label = std::move(owner_label), running = parts.dialog] {
        HWND owner = windows_.owner(owner_label);
        run_progress_dialog(owner, running);
    });
    return std::move(parts.window);
}

void Application::deliver_page_call(ports::PageCall call) {
    if (!page_call_handler_) {
        call.reply("{\"error\":\"no command handler\"}");
        return;
    }
    page_call_handler_(std::move(call));
}

void Application::deliver_second_launch(ports::ForwardedLaunch launch) {
    if (second_launch_handler_) second_launch_handler_(std::move(launch));
}

expected<void, ports::Error> Application::open_in_browser(std::string_view url) {
    return open_outside_engine_handlers(
        url, check_browser_url,
        [](std::string_view target) { return win32::open_in_browser(target); },
        [this](ports::Task task) { post(std::move(task)); });
}

expected<std::filesystem::path, ports::Error> Application::app_data_dir() {
    return roaming_app_folder(identifier_);
}

expected<std::filesystem::path, ports::Error> Application::app_config_dir() {
    // The window state lives beside the library, in the roaming folder.
    return roaming_app_folder(identifier_);
}

std::optional<std::string> Application::web_runtime_version() {
    // Without one (the stand-in view) the user agent takes its fallback version.
    return engine_.runtime_version ? engine_.runtime_version() : std::nullopt;
}

}  // namespace orrimba::platform::win32

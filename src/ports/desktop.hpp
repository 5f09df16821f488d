// What the core asks of a desktop: windows with web views, the main thread,
// worker threads, the system browser, native message dialogs, monitors and
// per-user folders. The adapters in src/platform/ implement it; unit tests
// use small fakes.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ports/dialogs.hpp"
#include "ports/geometry.hpp"
#include "ports/window.hpp"
#include "util/expected.hpp"

namespace orrimba::ports {

using Task = std::move_only_function<void()>;

class Desktop {
public:
    virtual ~Desktop() = default;

    // Threads.
    virtual void post(Task task) = 0;  // run on the main thread, in order
    virtual bool on_main_thread() const = 0;
    virtual bool spawn_blocking(Task task) = 0;  // false when no worker could start
    virtual bool spawn(Task task) = 0;           // background task

    // Windows: main thread only.
    virtual std::shared_ptr<Window> find_window(std::string_view label) = 0;
    virtual expected<std::shared_ptr<Window>, Error> build_window(const WindowOptions& options,
                                                                  WebViewHooks hooks) = 0;
    virtual std::vector<Monitor> monitors() = 0;
    // Shows `dialog` without blocking; `answer` runs once on the main thread.
    virtual void show_message_dialog(MessageDialog dialog, DialogAnswer answer) = 0;
    // Shows a progress window in `state` without blocking, modal for its owner.
    virtual std::unique_ptr<ProgressWindow> show_progress_dialog(ProgressDialog dialog,
                                                                 ProgressState state,
                                                                 ProgressCancel cancelled) = 0;

    // Services.
    virtual expected<void, Error> open_in_browser(std::string_view url) = 0;
    virtual expected<std::filesystem::path, Error> app_data_dir() = 0;
    virtual expected<std::filesystem::path, Error> app_config_dir() = 0;
    // The installed web-view runtime's version text, when it has one.
    virtual std::optional<std::string> web_runtime_version() = 0;
};

}  // namespace orrimba::ports

// A small in-memory ports::Desktop and ports::Window for unit tests.
//
// FakeDesktop records what the core asks of the platform: tasks posted to the
// main thread and handed to workers (run on demand, or inline when switched
// on), browser opens (with a switch that makes the opener fail), and windows
// by label, each recording the operations done on it.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "ports/desktop.hpp"

namespace orrimba::testing {

// A monotonic clock the test moves by hand.
struct FakeClock {
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    void advance(std::chrono::steady_clock::duration by) { now += by; }
    std::function<std::chrono::steady_clock::time_point()> source() {
        return [this] { return now; };
    }
};

// The compiled-in shop origin and scheme list; everything else empty.
inline config::Configuration minimal_configuration() {
    config::Configuration c;
    c.shop_origin = std::string(config::shop_origin);
    c.url_schemes.assign(config::url_schemes.begin(), config::url_schemes.end());
    return c;
}

class FakeWindow : public ports::Window {
public:
    explicit FakeWindow(std::string label, std::optional<std::string> url = std::nullopt)
        : label_(std::move(label)), url_(std::move(url)) {}

    const std::string& label() const override { return label_; }

    expected<void, ports::Error> navigate(std::string_view url) override {
        return record("navigate " + std::string(url), [&] { url_ = std::string(url); });
    }
    expected<void, ports::Error> unminimize() override { return record("unminimize"); }
    expected<void, ports::Error> show() override { return record("show"); }
    expected<void, ports::Error> focus() override { return record("focus"); }
    expected<void, ports::Error> set_title(std::string_view title) override {
        return record("set_title " + std::string(title));
    }
    std::optional<std::string> current_url() const override {
        std::lock_guard lock(mutex_);
        return url_;
    }

    // Geometry: plain values the test sets and reads.
    std::optional<ports::Point> outer_position() const override {
        std::lock_guard lock(mutex_);
        return position_;
    }
    std::optional<ports::Size> inner_size() const override {
        std::lock_guard lock(mutex_);
        return size_;
    }
    bool is_maximized() const override {
        std::lock_guard lock(mutex_);
        return maximized_;
    }
    bool is_minimized() const override {
        std::lock_guard lock(mutex_);
        return minimized_;
    }
    expected<void, ports::Error> set_outer_position(ports::Point p) override {
        return record("set_outer_position " + std::to_string(p.x) + "," + std::to_string(p.y),
                      [&] { position_ = p; });
    }
    expected<void, ports::Error> set_inner_size(ports::Size size) override {
        return record(
            "set_inner_size " + std::to_string(size.width) + "x" + std::to_string(size.height),
            [&] { size_ = size; });
    }
    expected<void, ports::Error> maximize() override {
        return record("maximize", [&] { maximized_ = true; });
    }
    expected<void, ports::Error> show_notice(std::string_view title,
                                             std::string_view message) override {
        return record("show_notice " + std::string(title) + ": " + std::string(message));
    }
    void set_minimized(bool minimized) {
        std::lock_guard lock(mutex_);
        minimized_ = minimized;
    }
    void set_maximized(bool maximized) {
        std::lock_guard lock(mutex_);
        maximized_ = maximized;
    }

    // Operations in the order they were asked for, e.g. "navigate https://x/",
    // "unminimize", "show", "focus". Failed ones are recorded too.
    std::vector<std::string> operations() const {
        std::lock_guard lock(mutex_);
        return operations_;
    }
    void clear_operations() {
        std::lock_guard lock(mutex_);
        operations_.clear();
    }
    void set_current_url(std::optional<std::string> url) {
        std::lock_guard lock(mutex_);
        url_ = std::move(url);
    }
    // Every operation answers an error from now on (the native side is gone).
    void set_failing(bool failing) {
        std::lock_guard lock(mutex_);
        failing_ = failing;
    }

    // What the window was built with, when FakeDesktop::build_window made it.
    ports::WindowOptions options;
    ports::WebViewHooks hooks;

private:
    template <typename Effect = void (*)()>
    expected<void, ports::Error> record(
        std::string operation, Effect effect = [] {}) {
        std::lock_guard lock(mutex_);
        operations_.push_back(std::move(operation));
        if (failing_) return unexpected(ports::Error("window is gone"));
        effect();
        return {};
    }

    const std::string label_;
    mutable std::mutex mutex_;
    std::optional<std::string> url_;
    std::vector<std::string> operations_;
    bool failing_ = false;
    std::optional<ports::Point> position_ = ports::Point{};
    std::optional<ports::Size> size_ = ports::Size{};
    bool maximized_ = false;
    bool minimized_ = false;
};

class FakeDesktop : public ports::Desktop {
public:
    // Switches; set them before the code under test runs.
    bool run_posted_inline = false;    // post() runs the task at once
    bool run_workers_inline = false;   // spawn()/spawn_blocking() run the task at once
    bool workers_unavailable = false;  // spawn()/spawn_blocking() answer false
    bool browser_fails = false;        // open_in_browser() answers an error
    bool is_main_thread = true;        // what on_main_thread() answers
    bool build_fails = false;          // build_window() answers an error
    std::optional<std::filesystem::path> data_dir;
    std::optional<std::filesystem::path> config_dir;
    std::optional<std::string> runtime_version;

    // Threads.
    void post(ports::Task task) override {
        if (run_posted_inline) return task();
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(task));
    }
    bool on_main_thread() const override { return is_main_thread; }
    bool spawn_blocking(ports::Task task) override { return start_worker(std::move(task)); }
    bool spawn(ports::Task task) override { return start_worker(std::move(task)); }

    // Runs the tasks posted so far (and any they post), in order; returns how
    // many ran.
    int run_posted() { return drain(posted_); }
    // Runs the worker tasks handed over so far, on the calling thread.
    int run_workers() { return drain(workers_); }
    std::size_t posted_count() const {
        std::lock_guard lock(mutex_);
        return posted_.size();
    }
    std::size_t worker_count() const {
        std::lock_guard lock(mutex_);
        return workers_.size();
    }

    // Windows.
    std::shared_ptr<ports::Window> find_window(std::string_view label) override {
        return fake_window(label);
    }
    expected<std::shared_ptr<ports::Window>, ports::Error> build_window(
        const ports::WindowOptions& options, ports::WebViewHooks hooks) override {
        std::lock_guard lock(mutex_);
        built_.push_back(options.label);
        if (build_fails) return unexpected(ports::Error("cannot build window"));
        if (windows_.contains(options.label)) {
            return unexpected(ports::Error("a window labelled " + options.label + " exists"));
        }
        auto window = std::make_shared<FakeWindow>(options.label, options.first_url);
        window->options = options;
        window->hooks = std::move(hooks);
        windows_.emplace(options.label, window);
        return window;
    }

    // Adds a window as if it had been built earlier.
    std::shared_ptr<FakeWindow> add_window(std::string label,
                                           std::optional<std::string> url = std::nullopt) {
        auto window = std::make_shared<FakeWindow>(label, std::move(url));
        std::lock_guard lock(mutex_);
        windows_[std::move(label)] = window;
        return window;
    }
    // The user closed it.
    void close_window(std::string_view label) {
        std::lock_guard lock(mutex_);
        if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
    }
    std::shared_ptr<FakeWindow> fake_window(std::string_view label) {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second;
    }
    // Labels passed to build_window, in order, including refused ones.
    std::vector<std::string> built_labels() const {
        std::lock_guard lock(mutex_);
        return built_;
    }

    // Services.
    expected<void, ports::Error> open_in_browser(std::string_view url) override {
        std::lock_guard lock(mutex_);
        browser_opens_.emplace_back(url);  // recorded even when it then fails
        if (browser_fails) return unexpected(ports::Error("no browser"));
        return {};
    }
    std::vector<std::string> browser_opens() const {
        std::lock_guard lock(mutex_);
        return browser_opens_;
    }
    void clear_browser_opens() {
        std::lock_guard lock(mutex_);
        browser_opens_.clear();
    }

    expected<std::filesystem::path, ports::Error> app_data_dir() override {
        if (!data_dir) return unexpected(ports::Error("no data folder"));
        return *data_dir;
    }
    expected<std::filesystem::path, ports::Error> app_config_dir() override {
        if (!config_dir) return unexpected(ports::Error("no config folder"));
        return *config_dir;
    }
    std::optional<std::string> web_runtime_version() override { return runtime_version; }

    std::vector<ports::Monitor> monitor_list;
    std::vector<ports::Monitor> monitors() override { return monitor_list; }

    // Dialogs shown so far, with their answers still to give.
    struct ShownDialog {
        ports::MessageDialog dialog;
        ports::DialogAnswer answer;
    };
    std::vector<ShownDialog> dialogs;
    void show_message_dialog(ports::MessageDialog dialog, ports::DialogAnswer answer) override {
        dialogs.push_back({std::move(dialog), std::move(answer)});
    }

    // Progress windows shown so far: each keeps the states it was given,
    // whether it is still open, and the user's cancel to press.
    struct ShownProgress {
        ports::ProgressDialog dialog;
        std::vector<ports::ProgressState> states;
        ports::ProgressCancel cancel;
        bool open = true;
    };
    std::vector<std::shared_ptr<ShownProgress>> progress_windows;
    std::unique_ptr<ports::ProgressWindow> show_progress_dialog(
        ports::ProgressDialog dialog, ports::ProgressState state,
        ports::ProgressCancel cancelled) override {
        auto shown = std::make_shared<ShownProgress>(
            ShownProgress{std::move(dialog), {std::move(state)}, std::move(cancelled)});
        progress_windows.push_back(shown);
        return std::make_unique<FakeProgressWindow>(shown);
    }
    // The user cancels the progress window `index`: it closes, then reports.
    void cancel_progress(std::size_t index) {
        auto& shown = *progress_windows.at(index);
        shown.open = false;
        if (shown.cancel) std::exchange(shown.cancel, nullptr)();
    }

private:
    class FakeProgressWindow : public ports::ProgressWindow {
    public:
        explicit FakeProgressWindow(std::shared_ptr<ShownProgress> shown)
            : shown_(std::move(shown)) {}
        ~FakeProgressWindow() override { shown_->open = false; }
        void update(const ports::ProgressState& state) override {
            if (shown_->open) shown_->states.push_back(state);
        }

    private:
        std::shared_ptr<ShownProgress> shown_;
    };

    bool start_worker(ports::Task task) {
        if (workers_unavailable) return false;
        if (run_workers_inline) {
            task();
            return true;
        }
        std::lock_guard lock(mutex_);
        workers_.push_back(std::move(task));
        return true;
    }

    int drain(std::deque<ports::Task>& queue) {
        int ran = 0;
        for (;;) {
            ports::Task task;
            {
                std::lock_guard lock(mutex_);
                if (queue.empty()) return ran;
                task = std::move(queue.front());
                queue.pop_front();
            }
            task();  // outside the lock: it may post more
            ++ran;
        }
    }

    mutable std::mutex mutex_;
    std::deque<ports::Task> posted_;
    std::deque<ports::Task> workers_;
    std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
    std::vector<std::string> built_;
    std::vector<std::string> browser_opens_;
};

}  // namespace orrimba::testing

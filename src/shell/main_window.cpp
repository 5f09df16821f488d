/*
 * Shows the main window by one of two routes. A window found by its label is navigated and raised
 * on the main thread; a missing one is rebuilt from a blocking worker that holds MainWindowLock
 * and goes back to the main thread for the building itself. The worker looks for the window again
 * under the lock, so requests that queued up together do not each build one. A new window opens on
 * a blank page, and the requested address follows in a posted task.
 */
#include "shell/main_window.hpp"

#include "links/navigation_policy.hpp"
#include "url/url.hpp"
#include "web_view/setup.hpp"
#include "window_state/remembered_geometry.hpp"

namespace orrimba::shell {

expected<std::shared_ptr<ports::Window>, ports::Error> create_main_window(context::App& app,
                                                                          std::string url) {
    if (!url::parse(links::blank_page)) util::fatal("static url");
    ports::WindowOptions options = web_view::common_window_options(app, ports::WindowKind::main);
    options.label = config::main_window_label;
    options.first_url = links::blank_page;
    options.title = config::product_name;
    options.width = config::main_window_size.width;
    options.height = config::main_window_size.height;
    options.min_width = config::main_window_min_size.width;
    options.min_height = config::main_window_min_size.height;

    // Built hidden, so that it appears where it is remembered.
    options.visibility = ports::WindowVisibility::hidden;

    ports::WebViewHooks hooks = web_view::common_web_view_hooks(app, options.kind);
    // The geometry state is optional: without it the common hooks stay as they are and the window
    // is shown with no restore step.
    auto* geometry = app.state.try_get<window_state::RememberedGeometry>();
    if (geometry) {
        hooks.on_window_event = [geometry](ports::Window& w, const ports::WindowEvent& e) {
            geometry->on_window_event(w, e);
        };
    }
    auto window = app.desktop.build_window(options, std::move(hooks));
    if (!window) return unexpected(window.error());
    if (geometry) geometry->restore(**window, app.desktop.monitors());
    (void)(*window)->show();

    // The real page loads only after the window's hooks are in place, so the
    // very first load is already governed by them.
    std::weak_ptr<ports::Window> weak = *window;
    // The task holds a weak pointer, so it does not keep a closed window alive; if the window is
    // gone by then, the load is dropped.
    app.desktop.post([weak, url = std::move(url)] {
        if (auto w = weak.lock()) (void)w->navigate(url);
    });
    return window;
}

void bring_forward(ports::Window& window) {
    (void)window.unminimize();
    (void)window.show();
    (void)window.focus();
}

namespace {

void navigate_and_bring_forward(ports::Window& window, const std::optional<std::string>& url) {
    if (url) (void)window.navigate(*url);
    bring_forward(window);
}

// On a blocking worker, under MainWindowLock: look again, then create.
void recreate_main_window(context::App& app, const std::optional<std::string>& url) {
    auto& lock = app.state.get<MainWindowLock>();
    std::unique_lock guard(lock.mutex);
    if (lock.poisoned) return;
    try {
        context::run_on_main(app.desktop, [&] {
            // An earlier holder of the lock may have built the window since show_main_window
            // looked.
            if (auto existing = app.desktop.find_window(config::main_window_label)) {
                navigate_and_bring_forward(*existing, url);
                return;
            }
            // Without an address a new window starts at the shop's origin, whereas an existing
            // window keeps its current page.
            std::string target = url ? *url : std::string(app.config.shop_origin);
            if (!url::parse(target)) util::fatal("static url");
            auto created = create_main_window(app, std::move(target));
            if (created) bring_forward(**created);
            // A failed creation is dropped; the next request tries again.
        });
    } catch (...) {
        // Reached by an exception only, with the guard still held because it was declared outside
        // the try. A creation that returns an error leaves the flag clear.
        lock.poisoned = true;
    }
}

}  // namespace

void show_main_window(context::App& app, std::optional<std::string> url) {
    // The existing-window path takes no lock and stays on the main thread.
    bool shown = context::run_on_main(app.desktop, [&] {
        auto existing = app.desktop.find_window(config::main_window_label);
        if (existing) navigate_and_bring_forward(*existing, url);
        return existing != nullptr;
    });
    if (shown) return;
    // The lock is waited for on a worker because its holder needs the main thread to finish;
    // blocking the main thread on the mutex could deadlock.
    bool started = app.desktop.spawn_blocking(
        [&app, url = std::move(url)] { recreate_main_window(app, url); });
    if (!started) util::fatal("could not start a worker to show the main window");
}

}  // namespace orrimba::shell

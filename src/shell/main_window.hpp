// The main window: creation, show (re-creating it when the user closed it),
// bring forward.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "context/app.hpp"

namespace orrimba::shell {

// Serialises re-creation of a closed main window. Carries no data. A holder
// that fails while holding it poisons it: later holders then create nothing.
struct MainWindowLock {
    std::mutex mutex;
    bool poisoned = false;  // guarded by mutex
};

// Builds the main window at "about:blank", then loads `url` once its own
// hooks are in place. Main thread.
expected<std::shared_ptr<ports::Window>, ports::Error> create_main_window(context::App& app,
                                                                          std::string url);

// Shows the main window, navigating it to `url` when given; re-creates it on
// a blocking worker when it is missing. Returns at once.
void show_main_window(context::App& app, std::optional<std::string> url = std::nullopt);

// Un-minimise, show, focus; every error ignored.
void bring_forward(ports::Window& window);

}  // namespace orrimba::shell

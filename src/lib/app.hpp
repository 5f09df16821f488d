// The application context: what callbacks and background tasks receive. It
// reaches the configuration, the state objects, the windows and the shell's
// services.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

#include "platform/shell.hpp"
#include "shell/config.hpp"

namespace orrimba {

// Ends the process with a message on standard error. Used only for the few
// conditions that stop the launcher ("static url", ...).
[[noreturn]] void fatal(std::string_view message);

// State objects looked up by type. Each type is registered once for the
// life of the process; registering a type twice is a programming error and
// stops the process.
class StateRegistry {
public:
    template <typename T>
    T& manage(std::unique_ptr<T> object) {
        std::lock_guard lock(mutex_);
        auto [it, inserted] = objects_.try_emplace(typeid(T), std::shared_ptr<void>(std::move(object)));
        if (!inserted) fatal("state object registered twice");
        return *static_cast<T*>(it->second.get());
    }

    template <typename T>
    T* try_get() {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(typeid(T));
        return it == objects_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

    template <typename T>
    T& get() {
        if (T* object = try_get<T>()) return *object;
        fatal("state object not registered");
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

struct App {
    App(config::Configuration configuration, platform::Shell& shell_)
        : config(std::move(configuration)), shell(shell_) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const config::Configuration config;
    platform::Shell& shell;
    StateRegistry state;
};

// Runs `fn` on the main thread and waits for its result. For workers only:
// the main thread never waits for a worker.
template <typename Fn>
auto run_on_main(platform::Shell& shell, Fn fn) -> decltype(fn());

}  // namespace orrimba

#include "lib/app_inl.hpp"

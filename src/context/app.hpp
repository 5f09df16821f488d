// The application context: what callbacks and background tasks receive. It
// reaches the configuration, the state objects and the desktop's services.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

#include "config/config.hpp"
#include "ports/desktop.hpp"
#include "util/fatal.hpp"

namespace orrimba::context {

// State objects looked up by type. Each type is registered once for the
// life of the process; registering a type twice is a programming error and
// stops the process.
class StateRegistry {
public:
    template <typename T>
    T& manage(std::unique_ptr<T> object) {
        std::lock_guard lock(mutex_);
        auto [it, inserted] =
            objects_.try_emplace(typeid(T), std::shared_ptr<void>(std::move(object)));
        if (!inserted) util::fatal("state object registered twice");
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
        util::fatal("state object not registered");
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

struct App {
    App(config::Configuration configuration, ports::Desktop& desktop_)
        : config(std::move(configuration)), desktop(desktop_) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const config::Configuration config;
    ports::Desktop& desktop;
    StateRegistry state;
};

// Runs `fn` on the main thread and waits for its result. For workers only:
// the main thread never waits for a worker.
template <typename Fn>
auto run_on_main(ports::Desktop& desktop, Fn fn) -> decltype(fn());

}  // namespace orrimba::context

#include "context/app_inl.hpp"

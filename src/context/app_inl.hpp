/*
 * Hands a callable to the main thread and blocks on a future until its result is there.
 */
#pragma once

#include <future>
#include <type_traits>

namespace orrimba::context {

template <typename Fn>
auto run_on_main(ports::Desktop& desktop, Fn fn) -> decltype(fn()) {
    using R = decltype(fn());
    // Posting from the main thread would deadlock, since it would wait for a task only it can run.
    if (desktop.on_main_thread()) return fn();
    std::promise<R> promise;
    auto future = promise.get_future();
    desktop.post([&promise, &fn] {
        if constexpr (std::is_void_v<R>) {
            fn();
            promise.set_value();
        } else {
            promise.set_value(fn());
        }
    });
    return future.get();
}

}  // namespace orrimba::context

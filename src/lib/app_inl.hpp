#pragma once

#include <future>
#include <type_traits>

namespace orrimba {

template <typename Fn>
auto run_on_main(platform::Shell& shell, Fn fn) -> decltype(fn()) {
    using R = decltype(fn());
    if (shell.on_main_thread()) return fn();
    std::promise<R> promise;
    auto future = promise.get_future();
    shell.post([&promise, &fn] {
        if constexpr (std::is_void_v<R>) {
            fn();
            promise.set_value();
        } else {
            promise.set_value(fn());
        }
    });
    return future.get();
}

}  // namespace orrimba

// Running work on a thread of its own: with a given stack size, or detached.
#pragma once

#include <cstddef>
#include <functional>
#include <system_error>
#include <thread>

namespace orrimba::ports {

// Runs `work` on a new thread with a stack of `stack_size` bytes and waits
// for it. False when no such thread could be started (`work` did not run).
[[nodiscard]] bool run_with_stack(std::size_t stack_size, std::function<void()> work);

// Runs `task` on a new thread that nobody waits for; what it throws ends
// there, not the process. False when no thread could be started.
[[nodiscard]] inline bool run_detached(std::move_only_function<void()> task) {
    try {
        std::thread([task = std::move(task)]() mutable {
            try {
                task();
            } catch (...) {
            }
        }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace orrimba::ports

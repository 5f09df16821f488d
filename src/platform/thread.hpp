// Running work on a thread of its own with a given stack size.
#pragma once

#include <cstddef>
#include <functional>

namespace orrimba::platform {

// Runs `work` on a new thread with a stack of `stack_size` bytes and waits
// for it. False when no such thread could be started (`work` did not run).
[[nodiscard]] bool run_with_stack(std::size_t stack_size, std::function<void()> work);

}  // namespace orrimba::platform

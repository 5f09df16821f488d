#include "ports/thread.hpp"

#include <process.h>
#include <windows.h>

#include "platform/win32/unique_handle.hpp"

namespace orrimba::ports {

bool run_with_stack(std::size_t stack_size, std::function<void()> work) {
    // _beginthreadex, not CreateThread: the thread uses the C runtime. The size
    // is the stack's reservation (as on POSIX, the whole stack), not just its
    // first commit; std::thread cannot set it at all.
    const auto size = static_cast<unsigned>(stack_size);
    if (size != stack_size) return false;
    const std::uintptr_t started = _beginthreadex(
        nullptr, size,
        [](void* data) -> unsigned {
            (*static_cast<std::function<void()>*>(data))();
            return 0;
        },
        &work, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (started == 0) return false;
    const platform::win32::UniqueHandle thread(reinterpret_cast<HANDLE>(started));
    WaitForSingleObject(thread.get(), INFINITE);
    return true;
}

}  // namespace orrimba::ports

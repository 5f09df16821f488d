#include "ports/thread.hpp"

#include <pthread.h>

namespace orrimba::ports {

bool run_with_stack(std::size_t stack_size, std::function<void()> work) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_t thread;
    const bool created = pthread_attr_setstacksize(&attributes, stack_size) == 0 &&
                         pthread_create(
                             &thread, &attributes,
                             [](void* data) -> void* {
                                 (*static_cast<std::function<void()>*>(data))();
                                 return nullptr;
                             },
                             &work) == 0;
    pthread_attr_destroy(&attributes);
    if (!created) return false;
    pthread_join(thread, nullptr);
    return true;
}

}  // namespace orrimba::ports

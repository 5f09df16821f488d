#include "ports/random.hpp"

#include <sys/random.h>

#include <cerrno>

#include "util/fatal.hpp"

namespace orrimba::ports {

bool try_random_bytes(std::span<std::byte> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        // Flags 0: the urandom pool, blocking only until it is first seeded.
        ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        filled += static_cast<std::size_t>(n);
    }
    return true;
}

void random_bytes(std::span<std::byte> out) {
    if (!try_random_bytes(out)) util::fatal("OS random number generator unavailable");
}

}  // namespace orrimba::ports

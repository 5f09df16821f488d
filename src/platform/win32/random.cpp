#include "ports/random.hpp"

#include <windows.h>
// After windows.h: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <climits>

#include "util/fatal.hpp"

namespace orrimba::ports {

bool try_random_bytes(std::span<std::byte> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        // BCryptGenRandom takes a ULONG count: larger requests go in pieces.
        const auto chunk =
            static_cast<ULONG>(std::min<std::size_t>(out.size() - filled, ULONG_MAX));
        const NTSTATUS status =
            BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + filled), chunk,
                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!BCRYPT_SUCCESS(status)) return false;
        filled += chunk;
    }
    return true;
}

void random_bytes(std::span<std::byte> out) {
    if (!try_random_bytes(out)) util::fatal("OS random number generator unavailable");
}

}  // namespace orrimba::ports

// The operating system's cryptographically secure random source.
#pragma once

#include <cstddef>
#include <span>

namespace orrimba::ports {

// Fills `out` completely from the OS random source; false when the source
// cannot deliver.
[[nodiscard]] bool try_random_bytes(std::span<std::byte> out);

// Fills `out` completely from the OS random source. Without a working
// source nothing the launcher makes from it would be safe, so the process
// stops instead.
void random_bytes(std::span<std::byte> out);

}  // namespace orrimba::ports

// libFuzzer target for the library file reader. Checks, aborting on a
// mismatch: whatever a file reads as writes back to bytes that read as the
// same entries, and those bytes are a fixed point of read + write.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "library/library_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orrimba::library;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto entries = read_library(bytes);
    if (!entries) return 0;
    const std::string written = serialize_library(*entries);
    auto again = read_library(written);
    if (!again || *again != *entries) std::abort();
    if (serialize_library(*again) != written) std::abort();
    return 0;
}

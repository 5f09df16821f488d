// libFuzzer target for the window-state file. Checks, aborting on a
// mismatch: whatever a file reads as writes to text that reads back as the
// same records, and that text is a fixed point of read + write.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "window_state/window_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orrimba::window_state;
    const WindowStates states =
        parse_window_states(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string written = serialize_window_states(states);
    const WindowStates again = parse_window_states(written);
    if (again.main.has_value() != states.main.has_value()) std::abort();
    if (serialize_window_states(again) != written) std::abort();
    return 0;
}

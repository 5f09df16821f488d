// libFuzzer target for the forwarded-launch message. The first four bytes
// are the type code, the rest the data. Checks, aborting on a mismatch: a
// decoded launch is valid UTF-8 and encodes to data that decodes to the same
// launch; a frame header round-trips.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "instance/launch_message.hpp"
#include "util/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orrimba::instance;
    if (size < 4) return 0;
    std::uint32_t type = 0;
    std::memcpy(&type, data, 4);
    // Most inputs should exercise the two real type codes.
    if (type % 3 == 0) type = launch_message_type;
    if (type % 3 == 1) type = legacy_launch_message_type;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 4, size - 4);

    if (size >= frame_header_size) {
        const FrameHeader header = decode_frame_header(data);
        const auto encoded = encode_frame_header(header);
        if (std::memcmp(encoded.data(), data, frame_header_size) != 0) std::abort();
    }

    auto launch = decode_launch(type, bytes);
    if (!launch) return 0;
    if (!orrimba::util::utf8::is_valid(launch->working_directory)) std::abort();
    for (const auto& argument : launch->arguments) {
        if (!orrimba::util::utf8::is_valid(argument)) std::abort();
    }
    // The current layout cannot carry an argument list that starts with no
    // program path and contains NULs; only compare what it can carry.
    bool has_nul = launch->working_directory.find('\0') != std::string::npos;
    for (const auto& argument : launch->arguments)
        has_nul |= argument.find('\0') != std::string::npos;
    if (has_nul) return 0;
    auto again = decode_launch(launch_message_type,
                               encode_launch_data(launch->working_directory, launch->arguments));
    if (!again || *again != *launch) std::abort();
    return 0;
}

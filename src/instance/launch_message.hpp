// The forwarded-launch message: what a later launch hands to the running
// instance (its working directory and command line), and how it travels on the
// instance socket.
//
// Data layouts (kept byte for byte so that every launcher build speaks them):
//   type 1543: working directory, then for each argument (program path first)
//              one NUL byte followed by the argument; no terminating NUL.
//   type 1542: the older layout; the data ends at its first NUL byte and the
//              fields are separated by '|'.
// Every text is UTF-8; invalid sequences become U+FFFD.
//
// Framing on the stream socket: an 8-byte header, the type code then the data
// length, each a little-endian u32, followed by the data. The receiver answers
// one byte (`launch_handled_ack`) once the launch has been handled, then closes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orrimba::instance {

inline constexpr std::uint32_t launch_message_type = 1543;
inline constexpr std::uint32_t legacy_launch_message_type = 1542;

// Upper bound on the data of one message. A command line handed over by the
// operating system is far smaller; anything bigger is dropped unread.
inline constexpr std::size_t max_launch_data_size = 1024 * 1024;

inline constexpr std::size_t frame_header_size = 8;
inline constexpr unsigned char launch_handled_ack = 1;

struct ForwardedLaunch {
    std::string working_directory;
    std::vector<std::string> arguments;  // the sender's program path first

    bool operator==(const ForwardedLaunch&) const = default;
};

// Data of a type-1543 message.
std::string encode_launch_data(std::string_view working_directory,
                               const std::vector<std::string>& arguments);

// The launch carried by a message, or nullopt for a message to ignore (an
// unknown type code or oversized data). Texts come back as valid UTF-8.
std::optional<ForwardedLaunch> decode_launch(std::uint32_t type, std::string_view data);

struct FrameHeader {
    std::uint32_t type = 0;
    std::uint32_t length = 0;
};

std::array<unsigned char, frame_header_size> encode_frame_header(FrameHeader header);
FrameHeader decode_frame_header(const unsigned char* bytes);  // frame_header_size bytes

// Header followed by the data, ready to write to the socket.
std::string frame_message(std::uint32_t type, std::string_view data);

}  // namespace orrimba::instance

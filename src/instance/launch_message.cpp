/*
 * Turns a launch into bytes and back. encode_launch_data joins the working directory and the
 * arguments, and frame_message puts a header with type and length before such data.
 * decode_frame_header recovers those two numbers, and decode_launch uses the type to choose how
 * the data is split.
 */
#include "instance/launch_message.hpp"

#include "util/utf8.hpp"

namespace orrimba::instance {
namespace {

// Gives at least one field, even for empty data, which decode_launch relies on for front() and
// size() - 1. Empty fields are kept: "a||b" split at '|' gives "a", "" and "b". The views point
// into data.
std::vector<std::string_view> split(std::string_view data, char separator) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const auto end = data.find(separator, start);
        if (end == std::string_view::npos) {
            fields.push_back(data.substr(start));
            return fields;
        }
        fields.push_back(data.substr(start, end - start));
        start = end + 1;
    }
}

void put_u32_le(unsigned char* out, std::uint32_t value) {
    // Lowest byte first whatever the machine's own order: 0x0102 becomes 02 01 00 00.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint32_t get_u32_le(const unsigned char* in) {
    std::uint32_t value = 0;
    // The cast comes before the shift because a bare byte would be promoted to signed int, too
    // small for 0x80 shifted by 24.
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(in[i]) << (8 * i);
    return value;
}

}  // namespace

std::string encode_launch_data(std::string_view working_directory,
                               const std::vector<std::string>& arguments) {
    std::size_t size = working_directory.size();
    for (const auto& argument : arguments) size += argument.size() + 1;
    std::string data;
    data.reserve(size);
    util::utf8::append_valid(data, working_directory);
    for (const auto& argument : arguments) {
        // The NUL goes before each argument, so an empty last one survives: directory d with
        // arguments x and "" becomes d, NUL, x, NUL, which splits into three fields again.
        data.push_back('\0');
        util::utf8::append_valid(data, argument);
    }
    return data;
}

std::optional<ForwardedLaunch> decode_launch(std::uint32_t type, std::string_view data) {
    // Tested before splitting, so oversized data costs no allocation.
    if (data.size() > max_launch_data_size) return std::nullopt;
    std::vector<std::string_view> fields;
    if (type == launch_message_type) {
        fields = split(data, '\0');
    } else if (type == legacy_launch_message_type) {
        // Only the text before the first NUL counts; with no NUL, find gives npos and substr keeps
        // everything. A '|' inside an argument splits it in two.
        fields = split(data.substr(0, data.find('\0')), '|');
    } else {
        return std::nullopt;
    }
    ForwardedLaunch launch;
    launch.working_directory = util::utf8::to_valid(fields.front());
    launch.arguments.reserve(fields.size() - 1);
    for (std::size_t i = 1; i < fields.size(); ++i)
        launch.arguments.push_back(util::utf8::to_valid(fields[i]));
    return launch;
}

std::array<unsigned char, frame_header_size> encode_frame_header(FrameHeader header) {
    std::array<unsigned char, frame_header_size> bytes{};
    put_u32_le(bytes.data(), header.type);
    put_u32_le(bytes.data() + 4, header.length);
    return bytes;
}

// Reads eight bytes without a length test, so the caller must already hold a whole header.
FrameHeader decode_frame_header(const unsigned char* bytes) {
    return {get_u32_le(bytes), get_u32_le(bytes + 4)};
}

std::string frame_message(std::uint32_t type, std::string_view data) {
    // The length counts the data alone: five bytes of data give 5, without the header.
    const auto header = encode_frame_header({type, static_cast<std::uint32_t>(data.size())});
    std::string frame;
    frame.reserve(header.size() + data.size());
    frame.append(reinterpret_cast<const char*>(header.data()), header.size());
    frame.append(data);
    return frame;
}

}  // namespace orrimba::instance

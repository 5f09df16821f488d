/*
 * Turns a launch (working directory and arguments) into bytes for another process and back.
 * Encoding joins the fields with NUL, and framing puts an eight-byte header of type and length in
 * front. Decoding picks the separator by message type, splits first and then repairs each field.
 * Text is made valid UTF-8 in both directions, so a decoded launch holds well-formed text whatever
 * bytes arrived.
 */
#include "shell/instance/launch_message.hpp"

namespace orrimba::instance {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

struct LeadByte {
    std::size_t length;         // 0: never starts a sequence
    unsigned char second_low;   // allowed range of the second byte, which rules out
    unsigned char second_high;  // overlong forms, surrogates and values past U+10FFFF
};

// ED must be tested before the E1 to EF range that contains it, or surrogates would pass. C0 and
// C1 fall through to length 0, as they could only begin overlong forms.
constexpr LeadByte classify(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// Length of the well-formed sequence at text[i], or 0 with `consumed` set to
// the length of the maximal ill-formed subpart there.
std::size_t sequence_at(std::string_view text, std::size_t i, std::size_t& consumed) {
    const auto lead = classify(static_cast<unsigned char>(text[i]));
    if (lead.length == 0) {
        consumed = 1;
        return 0;
    }
    for (std::size_t k = 1; k < lead.length; ++k) {
        if (i + k >= text.size()) {
            consumed = k;
            return 0;
        }
        const auto b = static_cast<unsigned char>(text[i + k]);
        const unsigned char low = k == 1 ? lead.second_low : 0x80;
        const unsigned char high = k == 1 ? lead.second_high : 0xBF;
        if (b < low || b > high) {
            // The offending byte is left out of `consumed`, as it may start a character itself: E2
            // 82 41 gives 2, so the output is one replacement character and then "A".
            consumed = k;
            return 0;
        }
    }
    return lead.length;
}

// Both outcomes of sequence_at() advance `i` by at least 1, so the loop ends on any input.
void append_valid_utf8(std::string& out, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out.push_back(text[i]);
            ++i;
            continue;
        }
        std::size_t consumed = 0;
        if (const auto length = sequence_at(text, i, consumed); length != 0) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out.append(replacement_character);
            i += consumed;
        }
    }
}

// Returns at least one field, even for empty data, which decode_launch() relies on; "a||b" gives
// "a", "" and "b". The views point into `data`.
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
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint32_t get_u32_le(const unsigned char* in) {
    std::uint32_t value = 0;
    // Widened before the shift, because a byte promoted to int could reach the sign bit when
    // shifted by 24.
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(in[i]) << (8 * i);
    return value;
}

}  // namespace

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_valid_utf8(out, text);
    return out;
}

std::string encode_launch_data(std::string_view working_directory,
                               const std::vector<std::string>& arguments) {
    // Only an estimate: an invalid byte grows to the three of the replacement character, and the
    // string then reallocates.
    std::size_t size = working_directory.size();
    for (const auto& argument : arguments) size += argument.size() + 1;
    std::string data;
    data.reserve(size);
    append_valid_utf8(data, working_directory);
    for (const auto& argument : arguments) {
        // The NUL goes before each argument, so "/a" with "x" and "y" becomes "/a", NUL, "x", NUL,
        // "y", and an empty last argument survives.
        data.push_back('\0');
        append_valid_utf8(data, argument);
    }
    return data;
}

std::optional<ForwardedLaunch> decode_launch(std::uint32_t type, std::string_view data) {
    if (data.size() > max_launch_data_size) return std::nullopt;
    std::vector<std::string_view> fields;
    if (type == launch_message_type) {
        fields = split(data, '\0');
    } else if (type == legacy_launch_message_type) {
        // Keeps only what precedes the first NUL; without one, find() gives npos and substr()
        // takes everything.
        fields = split(data.substr(0, data.find('\0')), '|');
    } else {
        return std::nullopt;
    }
    ForwardedLaunch launch;
    launch.working_directory = to_valid_utf8(fields.front());
    launch.arguments.reserve(fields.size() - 1);
    for (std::size_t i = 1; i < fields.size(); ++i)
        launch.arguments.push_back(to_valid_utf8(fields[i]));
    return launch;
}

std::array<unsigned char, frame_header_size> encode_frame_header(FrameHeader header) {
    std::array<unsigned char, frame_header_size> bytes{};
    put_u32_le(bytes.data(), header.type);
    // Little-endian on any host: a length of 258 is stored as 02 01 00 00.
    put_u32_le(bytes.data() + 4, header.length);
    return bytes;
}

FrameHeader decode_frame_header(const unsigned char* bytes) {
    return {get_u32_le(bytes), get_u32_le(bytes + 4)};
}

std::string frame_message(std::uint32_t type, std::string_view data) {
    // `data` must be under 4 GiB for its size to fit the length field.
    const auto header = encode_frame_header({type, static_cast<std::uint32_t>(data.size())});
    std::string frame;
    frame.reserve(header.size() + data.size());
    frame.append(reinterpret_cast<const char*>(header.data()), header.size());
    frame.append(data);
    return frame;
}

}  // namespace orrimba::instance

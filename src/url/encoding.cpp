// Percent-encode sets, percent-decoding and UTF-8 clean-up.
#include <cstdint>
#include <string>
#include <string_view>

#include "url/internal.hpp"

namespace orrimba::url::detail {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when the
// bytes there are not one. On 0, `*invalid_length` is the length of the
// maximal subpart to replace by one U+FFFD (at least 1).
std::size_t utf8_sequence(std::string_view s, std::size_t* invalid_length) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return 1;
    std::size_t needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        needed = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        needed = 2;
        if (b0 == 0xE0) lower = 0xA0;
        if (b0 == 0xED) upper = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        needed = 3;
        if (b0 == 0xF0) lower = 0x90;
        if (b0 == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
    } else {
        *invalid_length = 1;
        return 0;
    }
    for (std::size_t i = 1; i <= needed; ++i) {
        if (i >= s.size()) {
            *invalid_length = i;
            return 0;
        }
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < lower || b > upper) {
            *invalid_length = i;
            return 0;
        }
        lower = 0x80;
        upper = 0xBF;
    }
    return needed + 1;
}

}  // namespace

void percent_encode_append(std::string& out, std::string_view utf8, EncodeSet set,
                           SpaceAsPlus space_as_plus) {
    // Bytes left as they are go in runs, with one append each.
    std::size_t run = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const bool plus = b == ' ' && space_as_plus == SpaceAsPlus::yes;
        if (!plus && !in_encode_set(b, set)) continue;
        out.append(utf8.substr(run, i - run));
        if (plus) {
            out += '+';
        } else {
            percent_encode_byte(out, b, set);
        }
        run = i + 1;
    }
    out.append(utf8.substr(run));
}

std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size() && hex_value(input[i + 1]) >= 0 &&
            hex_value(input[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
            i += 2;
        } else {
            out += input[i];
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view input) {
    std::size_t i = 0;
    while (i < input.size()) {
        if (static_cast<unsigned char>(input[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t invalid = 0;
        const std::size_t n = utf8_sequence(input.substr(i), &invalid);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string to_valid_utf8(std::string_view input) {
    if (is_valid_utf8(input)) return std::string(input);
    std::string out;
    out.reserve(input.size() + 8);
    std::size_t i = 0;
    while (i < input.size()) {
        std::size_t invalid = 0;
        const std::size_t n = utf8_sequence(input.substr(i), &invalid);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += invalid;
        } else {
            out.append(input.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace orrimba::url::detail

// Percent-encode sets, percent-decoding and UTF-8 clean-up.
#include <cstdint>
#include <string>
#include <string_view>

#include "url/internal.hpp"
#include "util/utf8.hpp"

namespace orrimba::url::detail {
namespace {

// The -1 for a character that is no hex digit is what percent_decode tests, through the sign,
// before it uses a value.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void percent_encode_append(std::string& out, std::string_view utf8, EncodeSet set,
                           SpaceAsPlus space_as_plus) {
    // Bytes left as they are go in runs, with one append each.
    std::size_t run = 0;
    // `run` is the start of the bytes not yet copied. With "a b" and spaces as plus, the space at
    // index 1 flushes "a", adds '+' and sets `run` to 2; the append after the loop adds "b".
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

// The result is raw bytes and may be invalid UTF-8, as with "%FF"; the callers in
// form_urlencoded.cpp and host.cpp pass it on to to_valid_utf8.
std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        // A '%' without two hex digits behind it is kept and is no error: "%4" and "%zz" come out
        // unchanged, while "%41" gives 4 * 16 + 1 = 65, 'A'.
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

bool is_valid_utf8(std::string_view input) { return util::utf8::is_valid(input); }

std::string to_valid_utf8(std::string_view input) { return util::utf8::to_valid(input); }

}  // namespace orrimba::url::detail

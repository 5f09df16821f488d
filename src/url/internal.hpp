// Helpers shared by the URL parser's translation units: UTF-8 clean-up,
// percent-encoding and host parsing. Not part of the public interface.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace orrimba::url::detail {

// The Standard's percent-encode sets, each named after its use.
enum class EncodeSet : std::uint8_t {
    c0_control,
    fragment,
    query,
    special_query,
    path,
    userinfo,
    component,
    form_urlencoded,
};

enum class SpaceAsPlus : bool { no, yes };

constexpr std::uint8_t encode_set_bit(EncodeSet set) {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(set));
}

// One entry per byte, one bit per set. Each set of the Standard is built on
// another one; "fragment" and "query" both extend the C0 control set.
constexpr std::array<std::uint8_t, 256> make_encode_set_table() {
    std::array<std::uint8_t, 256> t{};
    auto add = [&t](EncodeSet set, std::string_view chars) {
        for (char c : chars) t[static_cast<unsigned char>(c)] |= encode_set_bit(set);
    };
    auto extend = [&t](EncodeSet set, EncodeSet from) {
        for (auto& v : t) {
            if (v & encode_set_bit(from)) v |= encode_set_bit(set);
        }
    };
    for (int b = 0; b < 256; ++b) {
        if (b <= 0x1F || b > 0x7E) t[b] |= encode_set_bit(EncodeSet::c0_control);
    }
    extend(EncodeSet::fragment, EncodeSet::c0_control);
    add(EncodeSet::fragment, " \"<>`");
    extend(EncodeSet::query, EncodeSet::c0_control);
    add(EncodeSet::query, " \"#<>");
    extend(EncodeSet::special_query, EncodeSet::query);
    add(EncodeSet::special_query, "'");
    extend(EncodeSet::path, EncodeSet::query);
    add(EncodeSet::path, "?^`{}");
    extend(EncodeSet::userinfo, EncodeSet::path);
    add(EncodeSet::userinfo, "/:;=@[\\]|");
    extend(EncodeSet::component, EncodeSet::userinfo);
    add(EncodeSet::component, "$%&+,");
    extend(EncodeSet::form_urlencoded, EncodeSet::component);
    add(EncodeSet::form_urlencoded, "!'()~");
    return t;
}

inline constexpr std::array<std::uint8_t, 256> kEncodeSets = make_encode_set_table();

// Whether `byte` is in `set`. Every byte >= 0x80 is in every set, so encoding
// a code point byte by byte equals UTF-8 percent-encoding it.
constexpr bool in_encode_set(unsigned char byte, EncodeSet set) {
    return (kEncodeSets[byte] & encode_set_bit(set)) != 0;
}

// Appends `byte`, or "%XX" when it is in `set`.
inline void percent_encode_byte(std::string& out, unsigned char byte, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (in_encode_set(byte, set)) {
        const char encoded[3] = {'%', kHex[byte >> 4], kHex[byte & 0xF]};
        out.append(encoded, 3);
    } else {
        out += static_cast<char>(byte);
    }
}

// Percent-encodes `utf8` (which must be valid UTF-8) with `set`.
void percent_encode_append(std::string& out, std::string_view utf8, EncodeSet set,
                           SpaceAsPlus space_as_plus = SpaceAsPlus::no);

// Percent-decodes bytes; "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view input);

bool is_valid_utf8(std::string_view input);

// UTF-8 decode with replacement, as the Encoding Standard does it: each
// maximal invalid subsequence becomes U+FFFD. Returns UTF-8.
std::string to_valid_utf8(std::string_view input);

enum class HostKind : bool {
    domain,  // a special scheme's host: domain, IPv4 or IPv6
    opaque,  // any other scheme's host: IPv6 or opaque host
};

// The host parser. `input` is valid UTF-8; the result is the host
// serialised ("[v6]" for IPv6, dotted decimal for IPv4).
expected<std::string, ParseError> parse_host(std::string_view input, HostKind kind);

}  // namespace orrimba::url::detail

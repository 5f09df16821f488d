// application/x-www-form-urlencoded parsing and serialising.
#include <string>
#include <string_view>

#include "url/internal.hpp"
#include "url/url.hpp"

namespace orrimba::url {
namespace {

// Each '+' becomes a space before percent-decoding, so that an encoded plus survives: "a+b%2Bc"
// turns into "a b%2Bc" and then "a b+c". UTF-8 is mended last, because decoding can produce any
// byte.
std::string decode_component(std::string_view bytes) {
    std::string plus_as_space(bytes);
    for (char& c : plus_as_space) {
        if (c == '+') c = ' ';
    }
    return detail::to_valid_utf8(detail::percent_decode(plus_as_space));
}

}  // namespace

QueryPairs form_urlencoded_parse(std::string_view input) {
    QueryPairs pairs;
    std::size_t start = 0;
    while (start <= input.size()) {
        auto end = input.find('&', start);
        if (end == std::string_view::npos) end = input.size();
        const auto sequence = input.substr(start, end - start);
        // After the last sequence this is size + 1, which ends the loop.
        start = end + 1;
        // "a=1&&b=2" gives two pairs and an empty input gives none.
        if (sequence.empty()) continue;
        const auto eq = sequence.find('=');
        // Only the first '=' splits, so "a=b=c" has the value "b=c". Without any '=', the whole
        // sequence is the name and the value is empty.
        const auto name = sequence.substr(0, eq);
        const auto value =
            eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1);
        pairs.emplace_back(decode_component(name), decode_component(value));
    }
    return pairs;
}

std::string form_urlencoded_serialize(const QueryPairs& pairs) {
    using detail::EncodeSet;
    using detail::SpaceAsPlus;
    std::string out;
    for (const auto& [name, value] : pairs) {
        // Each pair writes at least its '=', so `out` is empty only before the first pair, even if
        // that pair has an empty name and value.
        if (!out.empty()) out += '&';
        // Names and values are strings of scalar values: mend invalid UTF-8 first.
        detail::percent_encode_append(out, detail::to_valid_utf8(name), EncodeSet::form_urlencoded,
                                      SpaceAsPlus::yes);
        out += '=';
        detail::percent_encode_append(out, detail::to_valid_utf8(value), EncodeSet::form_urlencoded,
                                      SpaceAsPlus::yes);
    }
    return out;
}

}  // namespace orrimba::url

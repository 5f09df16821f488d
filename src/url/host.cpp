// Host parsing: IPv6, IPv4 in every number form, domains through UTS #46
// (idna.cpp), and opaque hosts of non-special schemes.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/idna.hpp"
#include "url/internal.hpp"
#include "util/ascii.hpp"

namespace orrimba::url::detail {
namespace {

using Ipv6 = std::array<std::uint16_t, 8>;

unexpected<ParseError> fail(const char* message) { return unexpected(ParseError{message}); }

// Takes an int, like hex_digit_value, so that the -1 parse_ipv6 reads at the end of its input is
// simply not a digit.
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }

int hex_digit_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

using util::ascii_lower;

bool is_forbidden_host_code_point(unsigned char c) {
    // The explicit length is needed because the list starts with a NUL, at which a view built from
    // the bare literal would end.
    static constexpr std::string_view kForbidden("\0\t\n\r #/:<>?@[\\]^|", 17);
    return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_forbidden_domain_code_point(unsigned char c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IPv6 ---------------------------------------------------------------------

std::optional<Ipv6> parse_ipv6(std::string_view input) {
    // The pieces start at zero; the step for "::" at the end relies on it when it swaps parsed
    // pieces to the back.
    Ipv6 address{};
    int piece_index = 0;
    std::optional<int> compress;
    std::size_t p = 0;
    // Reading past the end gives -1, so the parser can look ahead without bounds checks. The cast
    // to unsigned char keeps bytes from 0x80 up from turning negative and passing for the end.
    const auto at = [&input](std::size_t i) -> int {
        return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
    };

    // A leading colon is valid only as part of "::". That counts as one zero piece, so "::1" goes
    // on reading at piece 1.
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (at(p) != -1) {
        if (piece_index == 8) return std::nullopt;
        // The colon that ended the previous piece is already consumed, so one here completes a
        // "::". A second "::" fails, since the zeros could not be shared out between the two.
        if (at(p) == ':') {
            if (compress) return std::nullopt;
            ++p;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // Stops after four digits; a fifth one is then neither a colon nor the end and fails
        // below.
        while (length < 4 && hex_digit_value(at(p)) >= 0) {
            value = value * 0x10 + static_cast<unsigned>(hex_digit_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // An IPv4 address in the last two pieces.
            if (length == 0) return std::nullopt;
            // The digits just read as hex belong to a decimal number, so go back and read them
            // again.
            p -= length;
            // The IPv4 address fills two pieces, so it can start at piece 6 at the latest.
            if (piece_index > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(p) != -1) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (!is_ascii_digit(at(p))) return std::nullopt;
                while (is_ascii_digit(at(p))) {
                    const auto number = static_cast<unsigned>(at(p) - '0');
                    // A zero followed by another digit fails: "0" is accepted and "01" is not.
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return std::nullopt;
                    } else {
                        *ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                address[piece_index] =
                    static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single colon at the end fails, as in "1:". With "1::" the second colon is still to
            // come and is taken at the top of the loop.
            if (at(p) == -1) return std::nullopt;
        } else if (at(p) != -1) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress) {
        // Moves the pieces parsed after "::" to the end. For "1::2", `compress` is 2 and
        // piece_index 3, so one swap exchanges pieces 2 and 7 and leaves zeros between. Without a
        // "::", exactly eight pieces are required.
        int swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const Ipv6& address) {
    // The first longest run of two or more zero pieces is written as "::".
    int compress = -1;
    // Starting at 1 leaves a lone zero piece uncompressed, and the strict comparison below keeps
    // the first of equally long runs.
    int best_length = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_length) {
            best_length = j - i;
            compress = i;
        }
        i = j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == compress) {
            // After an earlier piece one colon is already written, so a second completes the "::";
            // at the start both are needed.
            out += (i == 0) ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        const unsigned v = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (v >> shift) & 0xF;
            // Leading zeros are dropped, but the last digit is written in any case, so a zero
            // piece gives "0".
            if (digit != 0 || started || shift == 0) {
                out += kHex[digit];
                started = true;
            }
        }
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// ---- IPv4 ---------------------------------------------------------------------

// Values above 2^32 are clamped: they fail the range checks all the same.
constexpr std::uint64_t kClamp = std::uint64_t{1} << 40;

// The prefix picks the radix: "0x10" is 16, "010" is 8 and "08" fails. An empty part fails, yet
// "0x" alone is 0, because nothing is left to read once the prefix is gone.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) return std::nullopt;
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : input) {
        const int digit = hex_digit_value(static_cast<unsigned char>(c));
        if (digit < 0 || digit >= radix) return std::nullopt;
        value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(digit);
        if (value > kClamp) value = kClamp;
    }
    return value;
}

bool ends_in_a_number(std::string_view input) {
    if (input.empty()) return false;
    if (input.back() == '.') {
        input.remove_suffix(1);
    }
    const auto dot = input.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
    if (!last.empty()) {
        bool all_digits = true;
        for (char c : last) all_digits = all_digits && is_ascii_digit(c);
        if (all_digits) return true;
    }
    return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
    std::array<std::string_view, 4> parts;
    std::size_t count = 0;
    if (!input.empty() && input.back() == '.' && input.size() > 1) input.remove_suffix(1);
    std::size_t start = 0;
    while (true) {
        const auto dot = input.find('.', start);
        if (count == parts.size()) return std::nullopt;  // more than four parts
        parts[count++] = input.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    std::array<std::uint64_t, 4> numbers{};
    for (std::size_t i = 0; i < count; ++i) {
        const auto n = parse_ipv4_number(parts[i]);
        if (!n) return std::nullopt;
        numbers[i] = *n;
    }
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    // The last part fills all the bytes the others leave. In "1.2" it may take three, so the limit
    // is 2^24 and the result is (1 << 24) + 2, which is 1.0.0.2.
    if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
    std::uint64_t ipv4 = numbers[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) out += '.';
    }
    return out;
}

// ---- domains --------------------------------------------------------------------

bool has_punycode_label(std::string_view domain) {
    std::size_t start = 0;
    while (start <= domain.size()) {
        // Looks at the first four characters of each label, in either case; a shorter label cannot
        // match.
        const auto label = domain.substr(start, 4);
        if (label.size() == 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
            label[2] == '-' && label[3] == '-') {
            return true;
        }
        const auto dot = domain.find('.', start);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return false;
}

// Domain to ASCII with beStrict false.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
    bool ascii = true;
    for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    std::string result;
    if (ascii && !has_punycode_label(domain)) {
        // For such input UTS #46 only lower-cases.
        result.reserve(domain.size());
        for (char c : domain) result += ascii_lower(c);
    } else {
        auto mapped = uts46_to_ascii(domain);
        if (!mapped) return std::nullopt;
        result = std::move(*mapped);
    }
    // Mapping can leave nothing, since uts46_to_ascii drops ignored code points.
    if (result.empty()) return std::nullopt;
    // Tested on the result rather than the input, so that characters which mapping or
    // percent-decoding brought in are caught as well.
    for (char c : result) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || is_forbidden_domain_code_point(u)) return std::nullopt;
    }
    return result;
}

}  // namespace

expected<std::string, ParseError> parse_host(std::string_view input, HostKind kind) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return fail("invalid IPv6 address");
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return fail("invalid IPv6 address");
        return serialize_ipv6(*address);
    }
    if (kind == HostKind::opaque) {
        std::string out;
        out.reserve(input.size());
        for (char c : input) {
            const auto u = static_cast<unsigned char>(c);
            // '%' is not forbidden here, unlike in a domain, and an opaque host is not
            // percent-decoded.
            if (is_forbidden_host_code_point(u)) return fail("forbidden code point in host");
            percent_encode_byte(out, u, EncodeSet::c0_control);
        }
        return out;
    }
    // Decoding comes before the domain checks, so "%2F" is refused as the '/' it stands for.
    const std::string domain = to_valid_utf8(percent_decode(input));
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return fail("invalid domain");
    if (ends_in_a_number(*ascii)) {
        const auto address = parse_ipv4(*ascii);
        if (!address) return fail("invalid IPv4 address");
        return serialize_ipv4(*address);
    }
    return std::move(*ascii);
}

}  // namespace orrimba::url::detail

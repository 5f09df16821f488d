#include "util/base64url.hpp"

#include <cstdint>
#include <string_view>

namespace orrimba::util {

std::string base64url_encode(std::span<const std::byte> data) {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((data.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        std::uint32_t v = std::to_integer<std::uint32_t>(data[i]) << 16 |
                          std::to_integer<std::uint32_t>(data[i + 1]) << 8 |
                          std::to_integer<std::uint32_t>(data[i + 2]);
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
        out += alphabet[v & 63];
    }
    std::size_t rest = data.size() - i;
    if (rest == 1) {
        std::uint32_t v = std::to_integer<std::uint32_t>(data[i]) << 16;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
    } else if (rest == 2) {
        std::uint32_t v = std::to_integer<std::uint32_t>(data[i]) << 16 |
                          std::to_integer<std::uint32_t>(data[i + 1]) << 8;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
    }
    return out;
}

}  // namespace orrimba::util

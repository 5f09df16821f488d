// ASCII-only case folding, for protocol tokens, header names and file names
// that compare without regard to case whatever the user's locale.
#pragma once

#include <algorithm>
#include <string_view>

namespace orrimba::util {

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace orrimba::util

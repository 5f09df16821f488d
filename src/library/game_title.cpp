#include "library/game_title.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "config/config.hpp"
#include "util/utf8.hpp"

namespace orrimba::library {
namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// The format characters (general category Cf) taken out of titles; a fixed list, so that a
// title cleans the same way whatever Unicode data the system has.
constexpr Range kFormatCharacters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool in_ranges(char32_t c, const auto& ranges) {
    return std::any_of(std::begin(ranges), std::end(ranges),
                       [c](const Range& r) { return c >= r.first && c <= r.last; });
}

bool is_removed(char32_t c) {
    const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    return control || in_ranges(c, kFormatCharacters);
}

// White_Space characters that can remain once control characters are gone.
bool is_white_space(char32_t c) {
    constexpr Range kWhiteSpace[] = {
        {0x0020, 0x0020}, {0x00A0, 0x00A0}, {0x1680, 0x1680}, {0x2000, 0x200A},
        {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
    };
    return in_ranges(c, kWhiteSpace);
}

void trim_end(std::vector<char32_t>& chars) {
    while (!chars.empty() && is_white_space(chars.back())) chars.pop_back();
}

}  // namespace

std::string sanitize_game_title(std::string_view title) {
    std::vector<char32_t> chars;
    chars.reserve(std::min(title.size(), std::size_t{4096}));
    for (std::size_t pos = 0; pos < title.size();) {
        const char32_t c = util::utf8::decode_next(title, pos);
        if (!is_removed(c)) chars.push_back(c);
    }

    trim_end(chars);
    const auto first_kept = std::find_if_not(chars.begin(), chars.end(), is_white_space);
    chars.erase(chars.begin(), first_kept);
    if (chars.size() > kMaxGameTitleChars) chars.resize(kMaxGameTitleChars);
    trim_end(chars);

    if (chars.empty()) return std::string(kFallbackGameTitle);
    std::string out;
    out.reserve(chars.size() * 3);
    for (const char32_t c : chars) util::utf8::append(out, c);
    return out;
}

std::string game_window_title(std::string_view sanitized_title) {
    std::string out(sanitized_title);
    out += " \u2014 ";
    out += config::product_name;
    return out;
}

}  // namespace orrimba::library

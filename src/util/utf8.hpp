// UTF-8 checking and decoding, with one replacement policy everywhere: an
// ill-formed sequence is replaced by one U+FFFD per maximal ill-formed
// subpart, as the Unicode standard recommends (and as browsers and the
// WHATWG encoding standard do). Well-formed means no overlong forms, no
// surrogates and nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orrimba::util::utf8 {

inline constexpr char32_t replacement_character = 0xFFFD;
inline constexpr std::string_view replacement_text = "\xEF\xBF\xBD";

// Length of the well-formed sequence at text[pos] (1 to 4), or 0 when the
// bytes there are ill-formed; then `ill_formed_length` is the length of the
// maximal ill-formed subpart to replace (at least 1). `pos` < text.size().
std::size_t sequence_length(std::string_view text, std::size_t pos, std::size_t& ill_formed_length);

// Decodes the scalar value at text[pos] and advances `pos` past it, or past
// the maximal ill-formed subpart there, yielding U+FFFD.
char32_t decode_next(std::string_view text, std::size_t& pos);

void append(std::string& out, char32_t scalar_value);

bool is_valid(std::string_view text);

// `text` with each maximal ill-formed subpart replaced by U+FFFD.
std::string to_valid(std::string_view text);
void append_valid(std::string& out, std::string_view text);

}  // namespace orrimba::util::utf8

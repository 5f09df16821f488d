// Cleaning of the display title that a shop page gives for a game.
#pragma once

#include <string>
#include <string_view>

namespace orrimba::library {

// The most characters (Unicode scalar values) a game title keeps.
inline constexpr std::size_t kMaxGameTitleChars = 100;

// The title used when nothing usable is left: "เกม" ("game").
inline constexpr std::string_view kFallbackGameTitle = "\u0e40\u0e01\u0e21";

// Removes control and format characters, trims Unicode white space at both ends, keeps the first
// 100 characters and trims the end again; an empty result becomes "เกม". The input is UTF-8;
// an invalid sequence counts as one U+FFFD. The result is valid UTF-8 of 1 to 100 characters.
std::string sanitize_game_title(std::string_view title);

// The title of a game's window: the sanitised title, " — " and the product name.
std::string game_window_title(std::string_view sanitized_title);

}  // namespace orrimba::library

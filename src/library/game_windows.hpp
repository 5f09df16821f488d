// open_game: a game in its own window "game-" + id.
#pragma once

#include <string>
#include <string_view>

#include "context/app.hpp"

namespace orrimba::library {

inline constexpr std::string_view error_could_not_open_game_window = "could not open game window";

// The game page: the shop origin's text, "play/" and the id.
std::string game_url(std::string_view id);

// Runs on a worker (never the main thread); the caller check is done.
expected<void, std::string> open_game(context::App& app, std::string_view id,
                                      std::string_view title);

}  // namespace orrimba::library

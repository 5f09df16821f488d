// open_game: a game in its own window "game-" + id.
#pragma once

#include <cstddef>
#include <string>
#include <vector>
#include <string_view>

#include "context/app.hpp"

namespace orrimba::library {

inline constexpr std::string_view error_could_not_open_game_window = "could not open game window";
inline constexpr std::string_view error_too_many_game_windows = "too many game windows";

// Each game window runs web processes of its own (tens of MB each): past this
// many open at once, open_game opens no new one. A game already open is still
// brought to the front.
inline constexpr std::size_t max_game_windows = 16;

// The labels of the game windows open_game built, kept to count those still
// open (a closed window is no longer found by its label). Main thread only.
class OpenGameWindows {
public:
    // How many of the recorded windows `desktop` still has; forgets the rest.
    std::size_t count_open(ports::Desktop& desktop);
    void add(std::string label);

private:
    std::vector<std::string> labels_;
};

// The game page: the shop origin's text, "play/" and the id.
std::string game_url(std::string_view id);

// Runs on a worker (never the main thread); the caller check is done.
expected<void, std::string> open_game(context::App& app, std::string_view id,
                                      std::string_view title);

}  // namespace orrimba::library

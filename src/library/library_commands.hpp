// library_list and library_remove.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "context/app.hpp"

namespace orrimba::library {

inline constexpr std::string_view error_bad_game_id = "bad game id";
inline constexpr std::string_view error_could_not_save = "could not save library";

nlohmann::ordered_json library_list(context::App& app);
expected<void, std::string> library_remove(context::App& app, std::string_view id);

}  // namespace orrimba::library

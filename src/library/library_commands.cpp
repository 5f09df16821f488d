#include "library/library_commands.hpp"

#include "library/library_store.hpp"

namespace orrimba::library {

nlohmann::ordered_json library_list(context::App& app) {
    auto entries = app.state.get<LibraryState>().copy_entries();
    auto list = nlohmann::ordered_json::array();
    for (auto& entry : entries) {
        nlohmann::ordered_json item;
        item["id"] = std::move(entry.id);
        item["title"] = std::move(entry.title);
        item["lastPlayed"] = std::move(entry.last_played);
        list.push_back(std::move(item));
    }
    return list;
}

expected<void, std::string> library_remove(context::App& app, std::string_view id) {
    if (!is_valid_game_id(id)) return unexpected(std::string(error_bad_game_id));
    // The error's details are not passed on.
    if (!app.state.get<LibraryState>().remove_entry(id)) {
        return unexpected(std::string(error_could_not_save));
    }
    return {};
}

}  // namespace orrimba::library

#include "library/game_windows.hpp"

#include <algorithm>

#include "config/shop_origin.hpp"
#include "library/game_title.hpp"
#include "library/library_commands.hpp"
#include "library/library_store.hpp"
#include "url/url.hpp"
#include "web_view/setup.hpp"

namespace orrimba::library {

std::string game_url(std::string_view id) {
    return config::shop_page(std::string(config::game_path_prefix) + std::string(id)).href();
}

std::size_t OpenGameWindows::count_open(ports::Desktop& desktop) {
    std::erase_if(labels_, [&](const std::string& label) { return !desktop.find_window(label); });
    return labels_.size();
}

void OpenGameWindows::add(std::string label) {
    if (std::ranges::find(labels_, label) == labels_.end()) labels_.push_back(std::move(label));
}

namespace {

// True while another game window may open, or `label`'s is already open.
bool may_open(context::App& app, const std::string& label) {
    if (app.desktop.find_window(label)) return true;
    return app.state.get<OpenGameWindows>().count_open(app.desktop) < max_game_windows;
}

}  // namespace

expected<void, std::string> open_game(context::App& app, std::string_view id,
                                      std::string_view title) {
    if (!is_valid_game_id(id)) return unexpected(std::string(error_bad_game_id));
    std::string clean_title = sanitize_game_title(title);

    std::string label = std::string(config::game_window_label_prefix) + std::string(id);
    // Past the cap a new game is refused before anything is recorded: it was
    // never played.
    if (!context::run_on_main(app.desktop, [&] { return may_open(app, label); })) {
        return unexpected(std::string(error_too_many_game_windows));
    }

    // The play is recorded before any window work; a failed save is ignored.
    (void)app.state.get<LibraryState>().record_play(id, clean_title);

    std::string window_title = game_window_title(clean_title);
    return context::run_on_main(app.desktop, [&]() -> expected<void, std::string> {
        if (auto existing = app.desktop.find_window(label)) {
            (void)existing->unminimize();
            (void)existing->show();
            (void)existing->set_title(window_title);
            (void)existing->focus();
            return {};
        }
        // Checked again: other calls may have opened windows meanwhile.
        if (!may_open(app, label)) return unexpected(std::string(error_too_many_game_windows));
        auto options = web_view::common_window_options(app, ports::WindowKind::other);
        options.label = label;
        options.first_url = game_url(id);
        options.title = window_title;
        options.width = config::game_window_size.width;
        options.height = config::game_window_size.height;
        options.min_width = config::game_window_min_size.width;
        options.min_height = config::game_window_min_size.height;
        auto built = app.desktop.build_window(
            options, web_view::common_web_view_hooks(app, ports::WindowKind::other));
        if (!built) return unexpected(std::string(error_could_not_open_game_window));
        app.state.get<OpenGameWindows>().add(label);
        return {};
    });
}

}  // namespace orrimba::library

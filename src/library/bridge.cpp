#include "library/bridge.hpp"

#include <algorithm>
#include <array>

#include "library/game_windows.hpp"
#include "library/library_commands.hpp"
#include "links/external_links.hpp"
#include "login/sign_in.hpp"
#include "shell/access.hpp"
#include "url/url.hpp"

namespace orrimba::bridge {

namespace {

struct CommandSpec {
    std::string_view name;
    std::array<std::string_view, 2> keys;  // page arguments in decoding order; "" ends the list
};

constexpr std::array<CommandSpec, 5> command_table = {{
    {"library_list", {}},
    {"library_remove", {"id"}},
    {"open_game", {"id", "title"}},
    {"open_external", {"url"}},
    {"start_login", {}},
}};

const CommandSpec* find_command(std::string_view name) {
    auto it = std::ranges::find(command_table, name, &CommandSpec::name);
    return it == command_table.end() ? nullptr : &*it;
}

Answer null_or_error(expected<void, std::string> result) {
    if (!result) return unexpected(std::move(result.error()));
    return Json(nullptr);
}

}  // namespace

expected<void, std::string> check_caller(const platform::Window& caller) {
    if (caller.label() != config::main_window_label) {
        return unexpected(std::string(error_forbidden));
    }
    auto current = caller.current_url();
    if (!current) return unexpected(std::string(error_forbidden));
    auto parsed = url::parse(*current);
    if (!parsed || !is_shop_url(*parsed)) return unexpected(std::string(error_forbidden));
    return {};
}

void handle_page_call(App& app, CommandCall call) {
    const CommandSpec* command = find_command(call.name);
    if (!command) {
        call.reply(unexpected(shell::unknown_command_error(call.name)));
        return;
    }

    // The page arguments, in table order, before any check of the caller.
    std::vector<std::string> args;
    for (std::string_view key : command->keys) {
        if (key.empty()) break;
        const Json* value = nullptr;
        if (call.args.is_object()) {
            auto it = call.args.find(key);
            if (it != call.args.end()) value = &*it;
        }
        if (!value || !value->is_string()) {
            call.reply(unexpected(shell::argument_error(command->name, key, value == nullptr)));
            return;
        }
        args.push_back(value->get<std::string>());
    }

    if (!call.caller || !shell::access_allowed(*call.caller)) {
        call.reply(unexpected(std::string(shell::access_refused_error)));
        return;
    }

    if (command->name == "open_game") {
        // Runs as a background task; the caller check runs there too.
        auto caller = call.caller;
        auto task = [&app, caller, id = std::move(args[0]), title = std::move(args[1]),
                     reply = std::move(call.reply)]() mutable {
            auto checked = run_on_main(app.shell, [&] { return check_caller(*caller); });
            if (!checked) {
                reply(unexpected(std::move(checked.error())));
                return;
            }
            reply(null_or_error(library::open_game(app, id, title)));
        };
        if (!app.shell.spawn(std::move(task))) {
            // The task owned the reply; a runtime that cannot start work is fatal.
            fatal("could not start a background task");
        }
        return;
    }

    if (auto checked = check_caller(*call.caller); !checked) {
        call.reply(unexpected(std::move(checked.error())));
        return;
    }

    if (command->name == "library_list") {
        call.reply(library::library_list(app));
    } else if (command->name == "library_remove") {
        call.reply(null_or_error(library::library_remove(app, args[0])));
    } else if (command->name == "open_external") {
        call.reply(null_or_error(links::open_external(app, args[0])));
    } else if (command->name == "start_login") {
        call.reply(null_or_error(login::start_sign_in(app)));
    }
}

}  // namespace orrimba::bridge

#include "bridge/bridge.hpp"

#include <algorithm>

#include "bridge/caller_check.hpp"
#include "library/game_windows.hpp"
#include "library/library_commands.hpp"
#include "links/external_links.hpp"
#include "login/sign_in.hpp"

namespace orrimba::bridge {

namespace {

Answer null_or_error(expected<void, std::string> result) {
    if (!result) return unexpected(std::move(result.error()));
    return Json(nullptr);
}

Answer run_library_list(context::App& app, std::vector<std::string>&) {
    return library::library_list(app);
}

Answer run_library_remove(context::App& app, std::vector<std::string>& args) {
    return null_or_error(library::library_remove(app, args[0]));
}

Answer run_open_game(context::App& app, std::vector<std::string>& args) {
    return null_or_error(library::open_game(app, args[0], args[1]));
}

Answer run_open_external(context::App& app, std::vector<std::string>& args) {
    return null_or_error(links::open_external(app, args[0]));
}

Answer run_start_login(context::App& app, std::vector<std::string>&) {
    return null_or_error(login::start_sign_in(app));
}

constexpr std::array<Command, 5> command_table = {{
    {"library_list", {}, RunsOn::main_thread, &run_library_list},
    {"library_remove", {"id"}, RunsOn::main_thread, &run_library_remove},
    {"open_game", {"id", "title"}, RunsOn::background_task, &run_open_game},
    {"open_external", {"url"}, RunsOn::main_thread, &run_open_external},
    {"start_login", {}, RunsOn::main_thread, &run_start_login},
}};

// The page arguments in key order, or the argument error.
expected<std::vector<std::string>, std::string> decode_args(const Command& command,
                                                            const Json& args) {
    std::vector<std::string> values;
    for (std::string_view key : command.keys) {
        if (key.empty()) break;
        const Json* value = nullptr;
        if (args.is_object()) {
            auto it = args.find(key);
            if (it != args.end()) value = &*it;
        }
        if (!value) return unexpected(argument_error(command.name, key, ArgumentProblem::missing));
        if (!value->is_string()) {
            return unexpected(argument_error(command.name, key, ArgumentProblem::not_a_string));
        }
        values.push_back(value->get<std::string>());
    }
    return values;
}

}  // namespace

std::span<const Command> commands() { return command_table; }

const Command* find_command(std::string_view name) {
    auto it = std::ranges::find(command_table, name, &Command::name);
    return it == command_table.end() ? nullptr : &*it;
}

std::string permission_for(std::string_view prefix, std::string_view command) {
    std::string permission(prefix);
    for (char c : command) permission.push_back(c == '_' ? '-' : c);
    return permission;
}

void handle_call(context::App& app, CommandCall call) {
    const Command* command = find_command(call.name);
    if (!command) {
        call.reply(unexpected(unknown_command_error(call.name)));
        return;
    }
    // The arguments are decoded before any check of the caller.
    auto args = decode_args(*command, call.args);
    if (!args) {
        call.reply(unexpected(std::move(args.error())));
        return;
    }
    if (!call.caller || !access_allowed(*call.caller)) {
        call.reply(unexpected(std::string(error_forbidden)));
        return;
    }

    if (command->runs_on == RunsOn::background_task) {
        auto task = [&app, command, caller = call.caller, args = std::move(*args),
                     reply = std::move(call.reply)]() mutable {
            auto checked = context::run_on_main(app.desktop, [&] { return check_caller(*caller); });
            if (!checked) {
                reply(unexpected(std::move(checked.error())));
                return;
            }
            reply(command->run(app, args));
        };
        // The task owns the reply; a runtime that cannot start work is fatal.
        if (!app.desktop.spawn(std::move(task))) util::fatal("could not start a background task");
        return;
    }

    if (auto checked = check_caller(*call.caller); !checked) {
        call.reply(unexpected(std::move(checked.error())));
        return;
    }
    call.reply(command->run(app, *args));
}

void handle_page_call(context::App& app, ports::PageCall call) {
    auto reply = [send = std::move(call.reply)](Answer answer) mutable {
        send(write_answer(answer));
    };
    auto request = parse_request(call.request);
    if (!request) {
        reply(unexpected(std::move(request.error())));
        return;
    }
    handle_call(app, {std::move(request->command), std::move(request->args), std::move(call.caller),
                      std::move(reply)});
}

}  // namespace orrimba::bridge

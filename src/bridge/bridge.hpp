// The host command bridge: the one table of host commands, argument
// decoding, the order of the checks, and the answers sent back to pages.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/envelope.hpp"
#include "context/app.hpp"
#include "ports/runtime.hpp"

namespace orrimba::bridge {

// Takes exactly one answer; may be called from any thread.
using Reply = std::move_only_function<void(Answer)>;

enum class RunsOn {
    main_thread,      // answered before the call returns
    background_task,  // the window work waits for the main thread; the caller check runs there too
};

struct Command {
    std::string_view name;
    std::array<std::string_view, 2> keys;  // page arguments in decoding order; "" ends the list
    RunsOn runs_on;
    // Runs after every check has passed, with the arguments in key order.
    Answer (*run)(context::App& app, std::vector<std::string>& args);
};

// The host commands pages may call, one row each.
std::span<const Command> commands();
const Command* find_command(std::string_view name);

// The permission identifier of a command for a prefix ("allow-" or "deny-"):
// the command with underscores turned into hyphens.
std::string permission_for(std::string_view prefix, std::string_view command);

// A decoded page-to-host call.
struct CommandCall {
    std::string name;
    Json args;
    std::shared_ptr<ports::Window> caller;
    Reply reply;
};

// Every call, in order: unknown command, argument error, the access rule,
// the caller check, the command. Main thread. Answers exactly once.
void handle_call(context::App& app, CommandCall call);

// A call as the page sent it: reads the request text, handles it and answers
// with the answer text.
void handle_page_call(context::App& app, ports::PageCall call);

}  // namespace orrimba::bridge

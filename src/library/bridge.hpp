// The host command bridge: the command table, argument decoding, the
// shop-URL test and the caller check, and the answers sent back to pages.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "lib/app.hpp"

namespace orrimba::url {
struct Url;
}

namespace orrimba::bridge {

using Json = nlohmann::ordered_json;
using Answer = expected<Json, std::string>;
// Takes exactly one answer; may be called from any thread.
using Reply = std::move_only_function<void(Answer)>;

inline constexpr std::string_view error_forbidden = "forbidden";

// A page-to-host call as the shell receives it.
struct CommandCall {
    std::string name;
    Json args;  // the page's argument object (anything else is an argument error)
    std::shared_ptr<platform::Window> caller;
    Reply reply;
};

// True when `u` is https on the shop's host with no explicit port, whatever
// its user name and password.
bool is_on_shop_origin(const url::Url& u);

// True when `u` belongs to the shop origin: https, the shop's host exactly,
// no explicit port, no user name, no password.
bool is_shop_url(const url::Url& u);

// The caller check: the calling web view is the main window and the page it
// shows now passes the shop-URL test. Main thread.
expected<void, std::string> check_caller(const platform::Window& caller);

// Entry for every page call: the shell's own checks (unknown command,
// argument error, access rule), then the bridge's caller check and the
// command. Main thread. Always answers through call.reply exactly once.
void handle_page_call(App& app, CommandCall call);

}  // namespace orrimba::bridge

// The access rule, the shop-URL test, the caller check and the command bridge.
#include "bridge/bridge.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "bridge/caller_check.hpp"
#include "config/shop_origin.hpp"
#include "fake_desktop.hpp"
#include "library/game_windows.hpp"
#include "library/library_store.hpp"
#include "links/external_links.hpp"
#include "login/sign_in.hpp"
#include "shell/main_window.hpp"
#include "url/url.hpp"

namespace orrimba {
namespace {

using testing::FakeDesktop;
using testing::FakeWindow;

// Each URL must parse first, so a `false` row is refused by is_shop_url itself and not by a parse
// error.
TEST(ShopUrl, OnlyTheShopOriginPasses) {
    struct Case {
        const char* url;
        bool shop;
    };
    const Case cases[] = {
        {"https://shop.orrimba.games/", true},
        {"https://shop.orrimba.games/any/path?q=1#f", true},
        {"https://shop.orrimba.games:443/", true},  // the default port is dropped
        {"https://SHOP.Orrimba.Games/x", true},     // hosts are lower-cased
        {"HTTPS://shop.orrimba.games/", true},
        {"https://shop.orrimba.games:8443/", false},
        {"https://user@shop.orrimba.games/", false},
        {"https://:secret@shop.orrimba.games/", false},
        {"https://www.shop.orrimba.games/", false},
        {"https://shop.orrimba.games.evil.example/", false},
        {"http://shop.orrimba.games/", false},
        {"wss://shop.orrimba.games/", false},
    };
    for (const auto& c : cases) {
        auto u = url::parse(c.url);
        ASSERT_TRUE(u) << c.url;
        EXPECT_EQ(config::is_shop_url(*u), c.shop) << c.url;
    }
}

// Runs the same window through access_allowed and check_caller. The two differ in one row, the URL
// with a user name, which the first accepts and the second refuses; wherever the first says no,
// the second does too.
TEST(AccessRule, GrantsShopPagesInTheMainWindowOnly) {
    struct Case {
        const char* label;
        std::optional<std::string> url;
        bool access;  // the desktop's rule
        bool caller;  // the bridge's stricter check
    };
    // The last two rows have a shop URL and fail on the label alone: a game window is refused
    // although its page is on the shop, and "Main" shows that the label is compared with case.
    const Case cases[] = {
        {"main", "https://shop.orrimba.games/", true, true},
        {"main", "https://shop.orrimba.games/library?x=1", true, true},
        {"main", "https://user@shop.orrimba.games/", true, false},  // the pattern has no user
        {"main", "http://shop.orrimba.games/", false, false},
        {"main", "https://shop.orrimba.games:8443/", false, false},
        {"main", "https://cdn.shop.orrimba.games/", false, false},
        {"main", "orrimba-asset://localhost/index.html", false, false},  // the offline page
        {"main", "about:blank", false, false},
        {"main", std::nullopt, false, false},
        {"main", "not a url", false, false},
        {"game-abcdefghij", "https://shop.orrimba.games/play/abcdefghij", false, false},
        {"Main", "https://shop.orrimba.games/", false, false},
    };
    for (const auto& c : cases) {
        FakeWindow window(c.label, c.url);
        EXPECT_EQ(bridge::access_allowed(window), c.access)
            << c.label << " " << c.url.value_or("-");
        EXPECT_EQ(bridge::check_caller(window).has_value(), c.caller)
            << c.label << " " << c.url.value_or("-");
    }
}

// Pins the table as a whole: the size check catches an added command, the lookup by name a missing
// or renamed one. The order of the entries is left open.
TEST(CommandTable, HoldsTheFiveCommandsAndTheirPermissions) {
    struct Row {
        const char* name;
        std::vector<std::string_view> keys;
        bridge::RunsOn runs_on;
        const char* allow;
        const char* deny;
    };
    const Row expected_rows[] = {
        {"library_list",
         {},
         bridge::RunsOn::main_thread,
         "allow-library-list",
         "deny-library-list"},
        {"library_remove",
         {"id"},
         bridge::RunsOn::main_thread,
         "allow-library-remove",
         "deny-library-remove"},
        {"open_game",
         {"id", "title"},
         bridge::RunsOn::background_task,
         "allow-open-game",
         "deny-open-game"},
        {"open_external",
         {"url"},
         bridge::RunsOn::main_thread,
         "allow-open-external",
         "deny-open-external"},
        {"start_login", {}, bridge::RunsOn::main_thread, "allow-start-login", "deny-start-login"},
    };
    ASSERT_EQ(bridge::commands().size(), std::size(expected_rows));
    for (const Row& row : expected_rows) {
        const bridge::Command* command = bridge::find_command(row.name);
        ASSERT_NE(command, nullptr) << row.name;
        std::vector<std::string_view> keys;
        // A command's key list may hold empty entries, which stand for no argument. They are
        // dropped, so library_list compares equal to an empty vector and open_game to id and
        // title.
        for (std::string_view key : command->keys) {
            if (!key.empty()) keys.push_back(key);
        }
        EXPECT_EQ(keys, row.keys) << row.name;
        EXPECT_EQ(command->runs_on, row.runs_on) << row.name;
        // The permission name is the prefix plus the command name with hyphens for underscores:
        // "allow-" and "open_game" give "allow-open-game".
        EXPECT_EQ(bridge::permission_for("allow-", row.name), row.allow);
        EXPECT_EQ(bridge::permission_for("deny-", row.name), row.deny);
    }
}

TEST(PageCallEnvelope, ReadsRequestsAndWritesAnswers) {
    struct Case {
        const char* request;
        const char* command;  // nullptr: malformed
        const char* args;
    };
    const Case cases[] = {
        {R"({"command":"library_list","args":{}})", "library_list", "{}"},
        {R"({"command":"open_game","args":{"id":"abcdefghij","title":"T"}})", "open_game",
         R"({"id":"abcdefghij","title":"T"})"},
        {R"({"command":"library_list"})", "library_list", "{}"},  // no args: an empty object
        {R"({"command":"x","args":[1]})", "x", "[1]"},  // kept; the argument check answers later
        {R"({"command":42})", nullptr, nullptr},
        {R"({"args":{}})", nullptr, nullptr},
        {R"(["library_list"])", nullptr, nullptr},
        {R"({"command":"library_list")", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    // The envelope needs to be an object with a string command. Failures of either kind, and text
    // that isn't JSON, give the same message, so the page can't tell them apart.
    for (const Case& c : cases) {
        auto request = bridge::parse_request(c.request);
        if (!c.command) {
            ASSERT_FALSE(request) << c.request;
            EXPECT_EQ(request.error(), "malformed call");
            continue;
        }
        ASSERT_TRUE(request) << c.request;
        EXPECT_EQ(request->command, c.command);
        // Comparing the dumped text checks the types and nesting of the arguments as well as their
        // values.
        EXPECT_EQ(request->args.dump(), c.args);
    }

    bridge::Json list = bridge::Json::array();
    // The expected text keeps the members in the order they were added. A Json type that sorts its
    // keys would put lastPlayed before title and fail here.
    list.push_back({{"id", "abcdefghij"}, {"title", "ไทย"}, {"lastPlayed", "x"}});
    EXPECT_EQ(bridge::write_answer(list),
              R"({"ok":[{"id":"abcdefghij","title":"ไทย","lastPlayed":"x"}]})");
    // A command with nothing to return still answers with an "ok" member, so success is told from
    // failure by the member's name and not by its value.
    EXPECT_EQ(bridge::write_answer(bridge::Json(nullptr)), R"({"ok":null})");
    EXPECT_EQ(bridge::write_answer(unexpected(std::string("bad \"id\""))),
              R"({"error":"bad \"id\""})");
    // A call over 1 MiB is refused unread, whatever it holds; one at the limit is read.
    const std::string head = R"({"command":"open_game","args":{"id":"abcdefghij","title":")";
    // The 3 taken off is the closing "}} that follows the filler. The head is 58 bytes, so 1048515
    // filler bytes bring the call to exactly 1048576.
    std::string at_limit = head + std::string(bridge::max_call_bytes - head.size() - 3, 'x') + "\"}}";
    ASSERT_EQ(at_limit.size(), std::size_t{1} << 20);
    EXPECT_TRUE(bridge::parse_request(at_limit));
    // Taking off 2 instead of 3 leaves one filler byte more, so this call is 1048577 bytes long
    // and is otherwise well formed.
    std::string over = head + std::string(bridge::max_call_bytes - head.size() - 2, 'x') + "\"}}";
    EXPECT_EQ(bridge::parse_request(over).error(), "call too large");
    // Blanks alone would be a malformed call; getting the size error instead shows that the length
    // is tested before the text is parsed.
    EXPECT_EQ(bridge::parse_request(std::string(64 << 20, ' ')).error(), "call too large");

    // Invalid UTF-8 never reaches the page as such.
    EXPECT_EQ(bridge::write_answer(bridge::Json("a\xff")), "{\"ok\":\"a\xEF\xBF\xBD\"}");
}

// Covers the text layer around the bridge with calls that are all refused before a command runs,
// which is why the app gets none of the state that BridgeTest sets up.
TEST(PageCall, TextInTextOutThroughTheBridge) {
    FakeDesktop desktop;
    context::App app(testing::minimal_configuration(), desktop);
    auto main = desktop.add_window("main", "https://shop.orrimba.games/");
    std::vector<std::string> answers;
    // Answers are collected in order and compared as one list, so a call answered twice or not at
    // all shows up as well as a wrong text. The list is read right after the last send, so these
    // refusals have to be answered before handle_page_call returns.
    auto send = [&](std::string request, std::shared_ptr<ports::Window> caller) {
        bridge::handle_page_call(
            app, {std::move(request), std::move(caller),
                  [&](std::string answer) { answers.push_back(std::move(answer)); }});
    };
    send("not json", main);
    send(R"({"command":"nope"})", main);
    send(R"({"command":"start_login"})", nullptr);  // the window is gone
    send(std::string(bridge::max_call_bytes + 1, ' '), main);
    EXPECT_EQ(answers, (std::vector<std::string>{R"({"error":"malformed call"})",
                                                 R"({"error":"unknown command nope"})",
                                                 R"({"error":"forbidden"})",
                                                 R"({"error":"call too large"})"}));
}

// Gives each test its own app, fake desktop and library directory, and a call() helper that turns
// the bridge's reply callback into a return value.
class BridgeTest : public ::testing::Test {
protected:
    BridgeTest() : app(testing::minimal_configuration(), desktop) {
        // Process id and test name keep tests that run at the same time out of each other's files.
        // Process ids are reused, so the directory is cleared here too, before load_library reads
        // it: a leftover library would break the tests that count entries.
        dir = std::filesystem::temp_directory_path() /
              ("orrimba-bridge-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        app.state.manage(std::make_unique<login::LoginState>());
        app.state.manage(std::make_unique<links::ExternalOpens>());
        app.state.manage(std::make_unique<library::OpenGameWindows>());
        app.state.manage(std::make_unique<shell::MainWindowLock>());
        app.state.manage(library::load_library(dir));
        // call() looks at the answer as soon as handle_call returns, so posted work and worker
        // tasks must finish within that call. This matters for open_game, which the command table
        // marks as a background task.
        desktop.run_posted_inline = true;
        desktop.run_workers_inline = true;
    }
    ~BridgeTest() override { std::filesystem::remove_all(dir); }

    // Calls `name` with `args` from `window` and returns the one answer.
    bridge::Answer call(std::shared_ptr<ports::Window> window, std::string name,
                        bridge::Json args) {
        std::optional<bridge::Answer> answer;
        // Counting the replies catches a command that answers twice, which the optional alone
        // would hide by keeping the last one. The callback refers to these two locals, so a reply
        // must not come after call() has returned.
        int answers = 0;
        bridge::handle_call(
            app, {std::move(name), std::move(args), std::move(window), [&](bridge::Answer a) {
                      answer = std::move(a);
                      ++answers;
                  }});
        EXPECT_EQ(answers, 1);
        // Without a reply the expectation above has already failed; the substitute error lets the
        // test go on instead of reading an empty optional.
        return answer.value_or(unexpected(std::string("no answer")));
    }

    // The app is built with a reference to the desktop, so the desktop is declared first: it is
    // constructed before the app and destroyed after it.
    FakeDesktop desktop;
    context::App app;
    std::filesystem::path dir;
};

// Fixes the order of the checks: command name, then arguments, then caller, then the command's own
// rules. A change in that order alters which error a page sees when several apply.
TEST_F(BridgeTest, ShellErrorsComeBeforeTheCallerCheck) {
    auto main = desktop.add_window("main", "https://shop.orrimba.games/");
    auto game = desktop.add_window("game-abcdefghij", "https://shop.orrimba.games/play/abcdefghij");
    const bridge::Json no_args = bridge::Json::object();

    EXPECT_EQ(call(main, "library_list", no_args), bridge::Json::array());
    EXPECT_EQ(call(main, "LIBRARY_LIST", no_args).error(), "unknown command LIBRARY_LIST");
    EXPECT_EQ(call(main, "library", no_args).error(), "unknown command library");
    // A missing or non-string argument is the desktop's argument error, from any window.
    for (auto& window : {main, game}) {
        // The game window gets the argument error here although it may not call the command at
        // all; with the argument present it gets "forbidden" below.
        EXPECT_EQ(call(window, "library_remove", no_args).error(),
                  "invalid args `id` for command `library_remove`: missing required key");
        // Of the two keys only the missing one is named, so a caller that sends an id learns that
        // the title is lacking.
        EXPECT_EQ(call(window, "open_game", {{"id", "abcdefghij"}}).error(),
                  "invalid args `title` for command `open_game`: missing required key");
        EXPECT_EQ(call(window, "open_external", {{"url", 5}}).error(),
                  "invalid args `url` for command `open_external`: expected a string");
        // An array has no members by name, so it is reported as a missing key and not as a wrong
        // type of args.
        EXPECT_EQ(call(window, "library_remove", bridge::Json::array()).error(),
                  "invalid args `id` for command `library_remove`: missing required key");
    }
    // Every command from a game window is forbidden.
    EXPECT_EQ(call(game, "library_list", no_args).error(), "forbidden");
    EXPECT_EQ(call(game, "library_remove", {{"id", "abcdefghij"}}).error(), "forbidden");
    EXPECT_EQ(call(game, "open_game", {{"id", "abcdefghij"}, {"title", "t"}}).error(), "forbidden");
    // "nonsense" isn't a URL, yet the answer is "forbidden": the caller is checked before the
    // command looks at the value.
    EXPECT_EQ(call(game, "open_external", {{"url", "nonsense"}}).error(), "forbidden");
    EXPECT_EQ(call(game, "start_login", no_args).error(), "forbidden");
    // Refused calls must have no effect either. Windows put in place with add_window don't count
    // as built, so the list is still empty.
    EXPECT_TRUE(desktop.browser_opens().empty());
    EXPECT_TRUE(desktop.built_labels().empty());
}

// One window with the right label moves from page to page, so the URL has to be read afresh at
// each call and not remembered from the first.
TEST_F(BridgeTest, ForbiddenFromPagesOffTheShop) {
    auto main = desktop.add_window("main");
    for (const char* page : {"https://user@shop.orrimba.games/", "https://shop.orrimba.games:444/",
                             "orrimba-asset://localhost/index.html"}) {
        main->set_current_url(page);
        EXPECT_EQ(call(main, "library_list", bridge::Json::object()).error(), "forbidden") << page;
        EXPECT_EQ(call(main, "open_external", {{"url", "::"}}).error(), "forbidden") << page;
    }
}

TEST_F(BridgeTest, ExtraArgumentMembersAreIgnored) {
    auto main = desktop.add_window("main", "https://shop.orrimba.games/");
    // The library is empty at this point: removing a game that isn't in it succeeds with null.
    EXPECT_EQ(call(main, "library_remove", {{"id", "abcdefghij"}, {"other", 1}}),
              bridge::Json(nullptr));
    // Ids are matched with case, so the capital form of a valid id is refused, not lower-cased.
    EXPECT_EQ(call(main, "library_remove", {{"id", "ABCDEFGHIJ"}}).error(), "bad game id");
    // Neither call changed the library, so nothing may have been written to disk.
    EXPECT_FALSE(std::filesystem::exists(dir / "library.json"));
}

TEST_F(BridgeTest, OpenGameRecordsThePlayAndBuildsTheGameWindow) {
    auto main = desktop.add_window("main", "https://shop.orrimba.games/");
    // The title carries outer blanks, a zero-width space and a right-to-left override. They are
    // gone from both the window title and the library entry checked below, so the page can't use
    // them to disturb either.
    EXPECT_EQ(call(main, "open_game", {{"id", "abcdefghij"}, {"title", "  \u200bเกมดี\u202e  "}}),
              bridge::Json(nullptr));
    auto game = desktop.fake_window("game-abcdefghij");
    ASSERT_TRUE(game);
    EXPECT_EQ(game->options.first_url, "https://shop.orrimba.games/play/abcdefghij");
    EXPECT_EQ(game->options.title, "เกมดี \u2014 Pelarong");
    EXPECT_EQ(game->options.width, 1280);
    EXPECT_EQ(game->options.height, 800);
    EXPECT_EQ(game->options.min_width, 480);
    EXPECT_EQ(game->options.min_height, 360);
    EXPECT_EQ(game->options.kind, ports::WindowKind::other);
    EXPECT_FALSE(game->hooks.on_new_window);   // game windows forward nothing
    EXPECT_FALSE(game->hooks.on_load_failed);  // and keep the engine's error pages

    auto list = call(main, "library_list", bridge::Json::object());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0]["id"], "abcdefghij");
    EXPECT_EQ((*list)[0]["title"], "เกมดี");
    EXPECT_EQ((*list)[0].begin().key(), "id");  // members in file order

    // Again: no second window; restored, shown, retitled and focused in that order.
    EXPECT_EQ(call(main, "open_game", {{"id", "abcdefghij"}, {"title", "New"}}),
              bridge::Json(nullptr));
    EXPECT_EQ(desktop.built_labels(), std::vector<std::string>{"game-abcdefghij"});
    EXPECT_EQ(
        game->operations(),
        (std::vector<std::string>{"unminimize", "show", "set_title New \u2014 Pelarong", "focus"}));

    // This comes before build_fails is set, so the error can only stem from the id, which is too
    // short.
    EXPECT_EQ(call(main, "open_game", {{"id", "abc"}, {"title", "x"}}).error(), "bad game id");
    // From here on the desktop refuses to build windows. It is set this late because the steps
    // above need a real game window.
    desktop.build_fails = true;
    EXPECT_EQ(call(main, "open_game", {{"id", "zzzzzzzzz9"}, {"title", ""}}).error(),
              "could not open game window");
    // The play was recorded before the window failed, with the fallback title.
    auto after = call(main, "library_list", bridge::Json::object());
    ASSERT_TRUE(after);
    // The latest play is first in the list: the new id stands ahead of abcdefghij, which was
    // opened earlier.
    EXPECT_EQ((*after)[0]["id"], "zzzzzzzzz9");
    EXPECT_EQ((*after)[0]["title"], "เกม");
}

TEST_F(BridgeTest, OpenGameStopsAtSixteenGameWindows) {
    auto main = desktop.add_window("main", "https://shop.orrimba.games/");
    // Makes valid ids of ten characters that differ for each n used here: the tens choose a letter
    // and the units a digit, so id(3) is "gameax003z" and id(16) is "gamebx006z".
    auto id = [](int n) { return "game" + std::string(1, char('a' + n / 10)) + "x" + "00" +
                                 std::to_string(n % 10) + "z"; };
    for (int n = 0; n < 16; ++n) {
        // A failure stops the test, because the limit and the counts below mean nothing unless all
        // sixteen windows are open.
        ASSERT_EQ(call(main, "open_game", {{"id", id(n)}, {"title", "T"}}), bridge::Json(nullptr))
            << id(n);
    }
    // The 17th is refused before anything is recorded or built.
    EXPECT_EQ(call(main, "open_game", {{"id", id(16)}, {"title", "T"}}).error(),
              "too many game windows");
    // Both counts stay at sixteen, so the limit is tested before the play is recorded, unlike a
    // failed build, which leaves its entry in the library.
    EXPECT_EQ(desktop.built_labels().size(), 16u);
    EXPECT_EQ(call(main, "library_list", bridge::Json::object())->size(), 16u);
    // A game already open is still brought to the front.
    desktop.fake_window("game-" + id(3))->clear_operations();
    // All places are taken at this point, so the search for an open window has to come before the
    // limit. Clearing the operations first makes sure that the final "focus" belongs to this call.
    EXPECT_EQ(call(main, "open_game", {{"id", id(3)}, {"title", "T"}}), bridge::Json(nullptr));
    EXPECT_EQ(desktop.fake_window("game-" + id(3))->operations().back(), "focus");
    // Windows the shop did not open (the main window) do not count; a closed one frees a place.
    desktop.close_window("game-" + id(5));
    // Closing one window leaves fifteen, so id(16), refused above, now gets in as the sixteenth.
    // The refusal of id(17) right after shows that the closed window freed one place and no more.
    EXPECT_EQ(call(main, "open_game", {{"id", id(16)}, {"title", "T"}}), bridge::Json(nullptr));
    EXPECT_EQ(call(main, "open_game", {{"id", id(17)}, {"title", "T"}}).error(),
              "too many game windows");
}

}  // namespace
}  // namespace orrimba

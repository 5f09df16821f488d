/*
 * Follows a deep link from the command line of a launch to the page that completes a sign-in. The
 * service checks the arguments, keeps the accepted URL as the current one and passes it to its
 * listeners as a JSON array in text form. The URL listener parses that text and, for a callback
 * matching the pending sign-in, navigates the main window. The first tests use the service alone;
 * the fixture joins it to the listener, a fake desktop and a started sign-in, whose nonce the
 * callback URLs need.
 */
#include "shell/deep_link.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "context/app.hpp"
#include "fake_desktop.hpp"
#include "login/sign_in.hpp"

namespace orrimba {
namespace {

using shell::DeepLinkService;
using testing::FakeClock;
using testing::FakeDesktop;

const std::string shop(config::shop_origin);
const std::vector<std::string> no_urls;

// The first argument is the program, so an activation has exactly two. The accepted text is the
// parsed URL, not the raw argument: the scheme becomes lower case, outer spaces are trimmed and an
// inner space turns into %20. The scheme must match as a whole, which is why "orrimbax" is
// refused.
TEST(ActivationRuleTest, AcceptsExactlyOneAbsoluteUrlInTheScheme) {
    struct Case {
        std::vector<std::string> args;
        std::string accepted;  // the URL text delivered, empty: not an activation
    };
    const std::string callback = "orrimba://auth?code=abc&nonce=def";
    const Case cases[] = {
        {{}, ""},
        {{"/usr/bin/orrimba"}, ""},
        {{"/usr/bin/orrimba", callback}, callback},
        {{"/usr/bin/orrimba", callback, "--extra"}, ""},
        {{"/usr/bin/orrimba", "--flag", callback}, ""},
        {{"/usr/bin/orrimba", "ORRIMBA://auth?code=abc"}, "orrimba://auth?code=abc"},
        {{"/usr/bin/orrimba", "orrimba:anything"}, "orrimba:anything"},
        {{"/usr/bin/orrimba", "https://example.com/"}, ""},
        {{"/usr/bin/orrimba", "orrimbax://auth"}, ""},
        {{"/usr/bin/orrimba", "auth?code=abc"}, ""},
        {{"/usr/bin/orrimba", ""}, ""},
        {{"/usr/bin/orrimba", " orrimba://auth?c d "}, "orrimba://auth?c%20d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(no argument)");
        DeepLinkService service({"orrimba"});
        std::vector<std::string> payloads;
        // Subscribes before the rule runs, because a listener hears only later activations.
        service.listen([&](const std::string& payload) { payloads.push_back(payload); });
        service.apply_activation_rule(c.args);
        auto current = service.current_urls();
        ASSERT_TRUE(current);
        if (c.accepted.empty()) {
            EXPECT_TRUE(payloads.empty());
            EXPECT_EQ(*current, no_urls);
        } else {
            // Plain concatenation yields valid JSON here because none of the accepted URLs has a
            // quote or backslash to escape.
            EXPECT_EQ(payloads, std::vector<std::string>{"[\"" + c.accepted + "\"]"});
            EXPECT_EQ(*current, std::vector<std::string>{c.accepted});
        }
    }
}

// The first activation comes before anyone subscribes. Each count of 1 shows that it is not
// replayed to late listeners, that both of them hear the second, and that the two launches refused
// afterwards notify nobody.
TEST(ActivationRuleTest, LastAcceptedActivationIsTheCurrentUrl) {
    DeepLinkService service({"orrimba"});
    service.apply_activation_rule({"orrimba", "orrimba://first"});
    int first_subscriber = 0;
    int second_subscriber = 0;
    service.listen([&](const std::string&) { ++first_subscriber; });
    service.listen([&](const std::string&) { ++second_subscriber; });
    service.apply_activation_rule({"orrimba", "orrimba://second"});
    service.apply_activation_rule({"orrimba"});  // not an activation: nothing cleared
    service.apply_activation_rule({"orrimba", "https://third/"});
    EXPECT_EQ(*service.current_urls(), std::vector<std::string>{"orrimba://second"});
    EXPECT_EQ(first_subscriber, 1);
    EXPECT_EQ(second_subscriber, 1);
}

// The running instance: a pending sign-in, the main window, and the URL
// listener subscribed as the setup hook does.
class DeliveryTest : public ::testing::Test {
protected:
    DeliveryTest() {
        // The login state has to be in place before start_sign_in uses it. Filling the random
        // bytes with one fixed value makes each run repeatable.
        app.state.manage(std::make_unique<login::LoginState>(
            clock.source(),
            [](std::span<std::byte> out) { std::ranges::fill(out, std::byte{0x42}); }));
        service.listen([this](const std::string& payload) { shell::url_listener(app, payload); });
        main_window = desktop.add_window("main", shop);
        // A constructor cannot use the ASSERT macros, which return from the function on failure.
        EXPECT_TRUE(login::start_sign_in(app));
        nonce = app.state.get<login::LoginState>().pending()->nonce;
    }

    std::string genuine() const { return "orrimba://auth?code=abc&nonce=" + nonce; }
    std::string completion() const { return shop + "auth/app?code=abc&nonce=" + nonce; }

    // Members are destroyed in reverse order. The clock source given to the login state points at
    // this clock, and the app is built on the desktop, so both are declared before the app and
    // outlive it.
    FakeClock clock;
    FakeDesktop desktop;
    context::App app{testing::minimal_configuration(), desktop};
    DeepLinkService service{{"orrimba"}};
    std::shared_ptr<testing::FakeWindow> main_window;
    std::string nonce;
};

// One bad element spoils the whole array, even when the genuine URL stands before it. The sign-in
// must stay pending after each refusal, or the valid payload at the end could not complete it.
TEST_F(DeliveryTest, ListenerIgnoresAnythingButAnArrayOfAbsoluteUrls) {
    const std::string payloads[] = {
        "",
        "not json",
        "\"" + genuine() + "\"",
        "{\"url\": \"" + genuine() + "\"}",
        "[\"" + genuine() + "\", 2]",
        "[\"" + genuine() + "\", \"relative/path\"]",
        "[\"" + genuine() + "\", null]",
        "[\"" + genuine() + "\"] trailing",
        "[[\"" + genuine() + "\"]]",
    };
    for (const std::string& payload : payloads) {
        SCOPED_TRACE(payload);
        shell::url_listener(app, payload);
        EXPECT_TRUE(main_window->operations().empty());
        EXPECT_TRUE(app.state.get<login::LoginState>().pending());
    }
    shell::url_listener(app, "[]");
    EXPECT_TRUE(main_window->operations().empty());

    // An absolute URL of another kind is well formed, so it is passed over and the genuine one
    // after it still counts.
    shell::url_listener(app, "[\"https://example.com/\", \"" + genuine() + "\"]");
    ASSERT_FALSE(main_window->operations().empty());
    EXPECT_EQ(main_window->operations().front(), "navigate " + completion());
}

// The window comes forward twice: once when the sign-in completes and once for the launch itself.
TEST_F(DeliveryTest, ForwardedCallbackCompletesThenBringsTheWindowForward) {
    shell::second_launch_callback(app, &service, {"/usr/bin/orrimba", genuine()});
    auto ops = main_window->operations();
    // Guards the end - 3 below, and with at least four entries the last three cannot include the
    // navigation at the front.
    ASSERT_GE(ops.size(), 4u);
    EXPECT_EQ(ops.front(), "navigate " + completion());
    // The second bring-forward does not navigate again.
    EXPECT_EQ(std::vector<std::string>(ops.end() - 3, ops.end()),
              (std::vector<std::string>{"unminimize", "show", "focus"}));
    EXPECT_EQ(std::ranges::count_if(
                  ops, [](const std::string& op) { return op.starts_with("navigate"); }),
              1);
    EXPECT_FALSE(app.state.get<login::LoginState>().pending());
}

TEST_F(DeliveryTest, OtherForwardedLaunchesOnlyBringTheWindowForward) {
    const std::vector<std::string> launches[] = {
        {"/usr/bin/orrimba"},
        {"/usr/bin/orrimba", genuine(), "--extra"},
        {"/usr/bin/orrimba", "https://example.com/?nonce=" + nonce},
    };
    for (const auto& args : launches) {
        // Each launch is compared with the full list of operations, so those of the previous one
        // must go first.
        main_window->clear_operations();
        shell::second_launch_callback(app, &service, args);
        EXPECT_EQ(main_window->operations(),
                  (std::vector<std::string>{"unminimize", "show", "focus"}));
    }
    main_window->clear_operations();
    // Without a service the genuine URL reaches no listener: the window still comes forward, but
    // the sign-in stays pending.
    shell::second_launch_callback(app, nullptr, {"/usr/bin/orrimba", genuine()});
    EXPECT_EQ(main_window->operations(), (std::vector<std::string>{"unminimize", "show", "focus"}));
    EXPECT_TRUE(app.state.get<login::LoginState>().pending());
}

}  // namespace
}  // namespace orrimba

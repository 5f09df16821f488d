#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "context/app.hpp"
#include "fake_desktop.hpp"
#include "login/callback.hpp"
#include "login/sign_in.hpp"
#include "shell/deep_link.hpp"
#include "url/url.hpp"
#include "util/base64url.hpp"

namespace orrimba {
namespace {

using namespace std::chrono_literals;
using login::LoginState;
using testing::FakeClock;
using testing::FakeDesktop;

const std::string shop(config::shop_origin);

bool is_base64url_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

std::vector<std::byte> bytes_of(std::string_view text) {
    std::vector<std::byte> out;
    for (char c : text) out.push_back(static_cast<std::byte>(c));
    return out;
}

TEST(Base64urlTest, EncodesWithoutPaddingInTheUrlAlphabet) {
    struct Case {
        std::vector<std::byte> in;
        std::string out;
    };
    const Case cases[] = {
        {bytes_of(""), ""},
        {bytes_of("f"), "Zg"},
        {bytes_of("fo"), "Zm8"},
        {bytes_of("foo"), "Zm9v"},
        {bytes_of("foob"), "Zm9vYg"},
        {bytes_of("fooba"), "Zm9vYmE"},
        {bytes_of("foobar"), "Zm9vYmFy"},
        // 62 and 63 are "-" and "_" here, where standard base64 has "+" and "/".
        {{std::byte{0xfb}, std::byte{0xff}}, "-_8"},
    };
    for (const Case& c : cases) EXPECT_EQ(util::base64url_encode(c.in), c.out);
}

TEST(NonceTest, FromTheOsSourceIs43UnpaddedBase64urlCharacters) {
    LoginState state;  // the real clock and OS random source
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        std::string nonce = login::make_nonce(state);
        ASSERT_EQ(nonce.size(), login::nonce_length) << nonce;
        EXPECT_TRUE(std::ranges::all_of(nonce, is_base64url_char)) << nonce;
        EXPECT_EQ(nonce.find_first_of("=+/%"), std::string::npos) << nonce;
        seen.insert(nonce);
    }
    EXPECT_EQ(seen.size(), 64u);
}

// An App with a fake desktop, a hand-moved clock and a random source that
// gives every start a different, known byte pattern.
class SignInTest : public ::testing::Test {
protected:
    SignInTest() {
        app.state.manage(
            std::make_unique<LoginState>(clock.source(), [this](std::span<std::byte> out) {
                for (std::byte& b : out) b = std::byte{random_fill};
            }));
    }

    LoginState& state() { return app.state.get<LoginState>(); }

    // The nonce the next start makes from `random_fill`.
    std::string expected_nonce() const {
        std::vector<std::byte> bytes(login::nonce_bytes, std::byte{random_fill});
        return util::base64url_encode(bytes);
    }

    FakeClock clock;
    unsigned char random_fill = 0xff;
    FakeDesktop desktop;
    context::App app{testing::minimal_configuration(), desktop};
};

TEST_F(SignInTest, SignInUrlIsTheShopLoginPageWithOneAppPair) {
    const std::string nonce(42, '_');
    EXPECT_EQ(login::sign_in_url(nonce + "8"), shop + "login?app=" + nonce + "8");
    EXPECT_EQ(login::sign_in_url("Ab-_09"), shop + "login?app=Ab-_09");
}

TEST_F(SignInTest, StartStoresTheNonceAndOpensTheSignInUrl) {
    ASSERT_TRUE(login::start_sign_in(app));

    auto pending = state().pending();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->nonce, std::string(42, '_') + "8");  // 32 bytes of 0xff
    EXPECT_EQ(pending->started, clock.now);
    EXPECT_EQ(desktop.browser_opens(),
              std::vector<std::string>{shop + "login?app=" + pending->nonce});
}

TEST_F(SignInTest, NonceIsStoredBeforeTheBrowserOpens) {
    struct WatchingDesktop : FakeDesktop {
        context::App* app = nullptr;
        std::optional<std::string> pending_at_open;
        expected<void, ports::Error> open_in_browser(std::string_view url) override {
            if (auto p = app->state.get<LoginState>().pending()) pending_at_open = p->nonce;
            return FakeDesktop::open_in_browser(url);
        }
    } watching;
    context::App watched(testing::minimal_configuration(), watching);
    watched.state.manage(std::make_unique<LoginState>());
    watching.app = &watched;

    ASSERT_TRUE(login::start_sign_in(watched));
    ASSERT_TRUE(watching.pending_at_open);
    EXPECT_EQ(watching.browser_opens(),
              std::vector<std::string>{shop + "login?app=" + *watching.pending_at_open});
}

TEST_F(SignInTest, SecondStartReplacesTheFirst) {
    ASSERT_TRUE(login::start_sign_in(app));
    clock.advance(5s);
    random_fill = 0x00;
    ASSERT_TRUE(login::start_sign_in(app));

    auto pending = state().pending();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->nonce, expected_nonce());
    EXPECT_EQ(pending->nonce, std::string(43, 'A'));
    EXPECT_EQ(pending->started, clock.now);
    EXPECT_EQ(desktop.browser_opens().size(), 2u);  // no throttle on this path
}

TEST_F(SignInTest, BrowserFailureIsReportedAndTheNonceStays) {
    desktop.browser_fails = true;
    auto result = login::start_sign_in(app);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "could not open browser");
    auto pending = state().pending();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->nonce, expected_nonce());
}

// ---- the sign-in callback ----------------------------------------------------

class CallbackTest : public SignInTest {
protected:
    CallbackTest() { main_window = desktop.add_window("main", shop); }

    // Starts a sign-in; returns its nonce.
    std::string start() {
        EXPECT_TRUE(login::start_sign_in(app));
        return state().pending()->nonce;
    }

    void deliver(const std::vector<std::string>& texts) {
        std::vector<url::Url> urls;
        for (const std::string& text : texts) {
            auto u = url::parse(text);
            ASSERT_TRUE(u) << text;
            urls.push_back(*u);
        }
        shell::deliver_urls(app, urls);
    }

    // The completion URLs the main window was navigated to, in order.
    std::vector<std::string> completions() const {
        std::vector<std::string> out;
        for (const std::string& op : main_window->operations()) {
            if (op.starts_with("navigate ")) out.push_back(op.substr(9));
        }
        return out;
    }

    std::shared_ptr<testing::FakeWindow> main_window;
};

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

TEST_F(CallbackTest, AcceptsOnlyTheCallbackShape) {
    const std::string c128(128, 'c');
    struct Case {
        std::string url;  // {N} stands for the pending nonce
        bool accepted;
        std::string code = "abc";  // the code expected in the completion URL
    };
    const Case cases[] = {
        {"orrimba://auth?code=abc&nonce={N}", true},
        {"orrimba://auth/?code=abc&nonce={N}", true},
        {"ORRIMBA://auth?code=abc&nonce={N}", true},
        {"orrimba://auth?nonce={N}&code=abc", true},
        {"orrimba://auth?state=x&code=abc&flag&nonce={N}", true},
        {"orrimba://auth?code=abc&nonce={N}#fragment", true},
        {"orrimba://auth?code=%41bc&nonce={N}", true, "Abc"},
        {"orrimba://auth?code=" + c128 + "&nonce={N}", true, c128},
        {"orrimba://auth?code=a-_Z09&nonce={N}", true, "a-_Z09"},
        // shape
        {"orrimba://auth/callback?code=abc&nonce={N}", false},
        {"orrimba://auth//?code=abc&nonce={N}", false},
        {"orrimba://auth:8080?code=abc&nonce={N}", false},
        {"orrimba://user@auth?code=abc&nonce={N}", false},
        {"orrimba://:secret@auth?code=abc&nonce={N}",
         false},  // a password alone is user information too
        {"orrimba://user:secret@auth?code=abc&nonce={N}", false},
        {"orrimba://AUTH?code=abc&nonce={N}", false},
        {"orrimba://auth.example?code=abc&nonce={N}", false},
        {"orrimba:auth?code=abc&nonce={N}", false},
        {"orrimba:///auth?code=abc&nonce={N}", false},
        {"https://auth/?code=abc&nonce={N}", false},
        {"other://auth?code=abc&nonce={N}", false},
        // query
        {"orrimba://auth?code=abc&code=abc&nonce={N}", false},
        {"orrimba://auth?code=abc&nonce={N}&nonce={N}", false},
        {"orrimba://auth?nonce={N}", false},
        {"orrimba://auth?code=abc", false},
        {"orrimba://auth?Code=abc&nonce={N}", false},
        {"orrimba://auth?code=&nonce={N}", false},
        {"orrimba://auth?code&nonce={N}", false},
        {"orrimba://auth?code=" + c128 + "c&nonce={N}", false},
        {"orrimba://auth?code=a.b&nonce={N}", false},
        {"orrimba://auth?code=a~b&nonce={N}", false},
        {"orrimba://auth?code=a+b&nonce={N}", false},
        {"orrimba://auth?code=a%20b&nonce={N}", false},
        {"orrimba://auth?code=%C3%A9&nonce={N}", false},
        {"orrimba://auth?code=abc&nonce={N}.", false},
        {"orrimba://auth", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        main_window->clear_operations();
        random_fill = static_cast<unsigned char>(random_fill + 1);
        clock.advance(1s);
        const std::string nonce = start();
        deliver({replace_all(c.url, "{N}", nonce)});
        if (c.accepted) {
            EXPECT_EQ(completions(), std::vector<std::string>{shop + "auth/app?code=" + c.code +
                                                              "&nonce=" + nonce});
            EXPECT_FALSE(state().pending());
        } else {
            EXPECT_TRUE(main_window->operations().empty());
            EXPECT_TRUE(state().pending());
        }
    }
}

TEST_F(CallbackTest, GenuineCallbackShowsTheCompletionPageAndBringsTheWindowForward) {
    const std::string nonce = start();
    deliver({"orrimba://auth?code=XYZ-123_q&nonce=" + nonce});
    EXPECT_EQ(login::completion_url("XYZ-123_q", nonce),
              shop + "auth/app?code=XYZ-123_q&nonce=" + nonce);
    auto ops = main_window->operations();
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops.front(), "navigate " + shop + "auth/app?code=XYZ-123_q&nonce=" + nonce);
    EXPECT_NE(std::ranges::find(ops, "focus"), ops.end());
}

TEST_F(CallbackTest, WrongNonceKeepsThePendingSignIn) {
    const std::string nonce = start();
    std::string wrong = nonce;
    wrong.back() = wrong.back() == 'A' ? 'B' : 'A';
    deliver({"orrimba://auth?code=abc&nonce=" + wrong,
             "orrimba://auth?code=abc&nonce=" + nonce.substr(1),  // length differs
             "orrimba://auth?code=abc&nonce=" + nonce + "A"});
    EXPECT_TRUE(completions().empty());
    ASSERT_TRUE(state().pending());

    deliver({"orrimba://auth?code=abc&nonce=" + nonce});
    EXPECT_EQ(completions().size(), 1u);
}

TEST_F(CallbackTest, NonceOfAnEarlierStartIsRefused) {
    const std::string first = start();
    random_fill = 0x01;
    const std::string second = start();
    ASSERT_NE(first, second);
    deliver({"orrimba://auth?code=abc&nonce=" + first});
    EXPECT_TRUE(completions().empty());
    deliver({"orrimba://auth?code=abc&nonce=" + second});
    EXPECT_EQ(completions().size(), 1u);
}

TEST_F(CallbackTest, SignInLifetimeIs600Seconds) {
    const std::string nonce = start();
    clock.advance(600s - 1ns);
    deliver({"orrimba://auth?code=abc&nonce=" + nonce});
    EXPECT_EQ(completions().size(), 1u);

    main_window->clear_operations();
    const std::string late = start();
    clock.advance(600s);
    deliver({"orrimba://auth?code=abc&nonce=" + late});
    EXPECT_TRUE(completions().empty());
    EXPECT_FALSE(state().pending());  // discarded, so the right nonce is refused from now on
    clock.advance(-599s);
    deliver({"orrimba://auth?code=abc&nonce=" + late});
    EXPECT_TRUE(completions().empty());
}

TEST_F(CallbackTest, ExpiryIsCheckedOnlyForWellFormedCallbacks) {
    const std::string nonce = start();
    clock.advance(700s);
    deliver({"orrimba://auth/x?code=abc&nonce=" + nonce});
    EXPECT_TRUE(state().pending());
    deliver({"orrimba://auth?code=abc&nonce=" + nonce});
    EXPECT_FALSE(state().pending());
    EXPECT_TRUE(completions().empty());
}

TEST_F(CallbackTest, ArrivalBeforeTheStartCountsAsNotExpired) {
    const std::string nonce = start();
    clock.advance(-10s);
    deliver({"orrimba://auth?code=abc&nonce=" + nonce});
    EXPECT_EQ(completions().size(), 1u);
}

TEST_F(CallbackTest, EachNonceCompletesAtMostOneSignIn) {
    const std::string nonce = start();
    const std::string genuine = "orrimba://auth?code=abc&nonce=" + nonce;
    deliver({"https://example.com/", genuine, genuine});
    EXPECT_EQ(completions().size(), 1u);
    deliver({genuine});
    EXPECT_EQ(completions().size(), 1u);
}

TEST_F(CallbackTest, NothingPendingInAFreshProcess) {
    deliver({"orrimba://auth?code=abc&nonce=" + std::string(43, 'A')});
    EXPECT_TRUE(main_window->operations().empty());
}

}  // namespace
}  // namespace orrimba

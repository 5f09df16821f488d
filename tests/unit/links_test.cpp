/*
 * Checks the rules that decide whether an address loads in one of the app's windows, goes out to
 * the system browser, starts a sign-in or is dropped. The rule functions that need no app state
 * are called directly, row by row. The others run on a fixture whose fake desktop records what
 * reached the browser and whose fake clock drives the throttle. Throttle entries last for a whole
 * test, so the steps of a test depend on the time and the opens before them, and the tables move
 * the clock on between rows to keep their rows independent.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context/app.hpp"
#include "fake_desktop.hpp"
#include "links/external_links.hpp"
#include "links/navigation_policy.hpp"
#include "links/navigation_rules.hpp"
#include "login/sign_in.hpp"
#include "url/url.hpp"

namespace orrimba {
namespace {

using namespace std::chrono_literals;
using links::ExternalOpens;
using ports::NavigationDecision;
using ports::WindowKind;
using testing::FakeClock;
using testing::FakeDesktop;

const std::string shop(config::shop_origin);  // "https://<host>/"

// Both dereferences are unchecked: the configured origin has to parse and has to carry a host.
std::string shop_host() { return *url::parse(shop)->host; }

std::string upper(std::string text) {
    // std::toupper is undefined for negative values, which a plain char can hold, hence the cast
    // to unsigned char first.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Uses EXPECT and returns an empty Url on failure, because the ASSERT macros return without a
// value and so can't be used in a function that returns one. The calling test then goes on with
// its remaining rows.
url::Url parsed(std::string_view text) {
    auto u = url::parse(text);
    EXPECT_TRUE(u) << text;
    return u ? *u : url::Url{};
}

// The steps share one ExternalOpens, so each expectation rests on the rows above it and the order
// of the rows matters.
TEST(ThrottleTest, AllowsOneOpenPerKeyEveryTwoSeconds) {
    FakeClock clock;
    ExternalOpens opens(clock.source());
    const auto start = clock.now;
    struct Step {
        std::chrono::milliseconds at;
        std::string_view key;
        bool allowed;
    };
    // The limit is inclusive: with an allowed open at 0 ms, 1999 ms is refused and 2000 ms passes.
    // Likewise "login" opens at 1500 ms and again at exactly 3500 ms, whatever "main" did in
    // between.
    const Step steps[] = {
        {0ms, "main", true},
        {1500ms, "main", false},
        {1500ms, "login", true},  // keys are independent
        {1999ms, "main", false},  // refusals do not move the last allowed open
        {2000ms, "main", true},
        {3000ms, "main", false},
        {3500ms, "login", true},
        {4000ms, "main", true},
        {3000ms, "main", false},  // the clock went backwards
        {5000ms, "main", false},
        {6000ms, "main", true},  // 2 s after the entry left unchanged at 4 s
    };
    for (const Step& step : steps) {
        // Set from the start rather than advanced, so that a step can also lie before the previous
        // one.
        clock.now = start + step.at;
        EXPECT_EQ(opens.throttle_check(step.key), step.allowed)
            << step.key << " at " << step.at.count() << " ms";
    }
}

TEST(HttpsWithHostTest, NeedsHttpsAndAHost) {
    EXPECT_TRUE(links::is_https_with_host(parsed("https://example.com/")));
    EXPECT_TRUE(links::is_https_with_host(parsed("HTTPS://EXAMPLE.com:8443/x")));
    EXPECT_TRUE(links::is_https_with_host(parsed("https://user:pw@1.2.3.4/")));
    EXPECT_FALSE(links::is_https_with_host(parsed("http://example.com/")));
    EXPECT_FALSE(links::is_https_with_host(parsed("wss://example.com/")));
    EXPECT_FALSE(links::is_https_with_host(parsed("mailto:a@example.com")));
    EXPECT_FALSE(links::is_https_with_host(parsed("file:///etc/passwd")));
    url::Url no_host = parsed("https://example.com/");
    no_host.host.reset();
    EXPECT_FALSE(links::is_https_with_host(no_host));
    // A host that is present but empty differs from an absent one, and both have to fail.
    no_host.host = "";
    EXPECT_FALSE(links::is_https_with_host(no_host));
}

// Registers the two state objects that the link functions work with. GoogleTest builds a new
// fixture for each test, so throttle entries and a pending sign-in never carry over from one test
// to the next.
class LinksTest : public ::testing::Test {
protected:
    LinksTest() {
        // The byte source writes a fixed value, so what LoginState draws from it is the same on
        // every run. It shares the fake clock, which lets a test compare a sign-in's start time
        // exactly.
        app.state.manage(std::make_unique<login::LoginState>(
            clock.source(),
            [](std::span<std::byte> out) { std::ranges::fill(out, std::byte{7}); }));
        app.state.manage(std::make_unique<ExternalOpens>(clock.source()));
    }

    // The order of these members matters: app is constructed with desktop and its state holds
    // objects built on the clock's source, so both come first and are destroyed after app.
    FakeClock clock;
    FakeDesktop desktop;
    context::App app{testing::minimal_configuration(), desktop};
};

// The address must parse before its scheme is looked at: "/relative/path" is a bad url, while
// "mailto:" parses and fails the https test instead.
TEST_F(LinksTest, OpenExternalChecksInOrder) {
    struct Case {
        std::string url;
        std::string error = {};   // empty: succeeds
        std::string opened = {};  // what the browser receives on success
    };
    // The successful rows show that the browser receives the parser's normalised form: the host in
    // lower case, the default port 443 dropped, an empty path turned into "/", and a port such as
    // 8443 kept.
    const Case cases[] = {
        {"", "bad url"},
        {"not a url", "bad url"},
        {"/relative/path", "bad url"},
        {"https://", "bad url"},
        {"http://example.com/", "only https urls can be opened"},
        {"http://" + shop_host() + "/", "only https urls can be opened"},
        {"mailto:someone@example.com", "only https urls can be opened"},
        {"file:///etc/passwd", "only https urls can be opened"},
        {"javascript:alert(1)", "only https urls can be opened"},
        {"https://example.com/a?b#c", "", "https://example.com/a?b#c"},
        {"HTTPS://Example.COM:443/x", "", "https://example.com/x"},
        {"https://example.com:8443", "", "https://example.com:8443/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // Longer than the 2 s throttle, so an open in one row can't cause a refusal in the next.
        clock.advance(10s);
        desktop.clear_browser_opens();
        auto result = links::open_external(app, c.url);
        if (c.error.empty()) {
            EXPECT_TRUE(result);
            // Comparing the whole list also proves that there was exactly one open.
            EXPECT_EQ(desktop.browser_opens(), std::vector<std::string>{c.opened});
        } else {
            // An ASSERT, because error() has a meaning only when the call failed.
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.error);
            EXPECT_TRUE(desktop.browser_opens().empty());
        }
    }
}

// The first open is at 0 s, the second try at 1.5 s is refused, and the one at 2 s passes. The
// refusals in between therefore don't restart the 2 s.
TEST_F(LinksTest, OpenExternalIsThrottled) {
    const auto start = clock.now;
    EXPECT_TRUE(links::open_external(app, "https://example.com/1"));
    clock.now = start + 1500ms;
    auto refused = links::open_external(app, "https://example.com/2");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "too many requests");
    // An address that fails the https test says so even while throttled.
    EXPECT_EQ(links::open_external(app, "http://example.com/").error(),
              "only https urls can be opened");
    // Together with the check above, this shows that the throttle is consulted after parsing and
    // the https test, so a faulty address gets its own error and not "too many requests".
    EXPECT_EQ(links::open_external(app, "::").error(), "bad url");
    clock.now = start + 2000ms;
    EXPECT_TRUE(links::open_external(app, "https://example.com/3"));
    EXPECT_EQ(desktop.browser_opens(),
              (std::vector<std::string>{"https://example.com/1", "https://example.com/3"}));
}

// The fake desktop records the attempt even when it is set to fail. The caller sees success, and
// the attempt uses up the throttle entry, so a retry 1 s later is refused.
TEST_F(LinksTest, BrowserFailureStillSucceedsAndStillCounts) {
    desktop.browser_fails = true;
    EXPECT_TRUE(links::open_external(app, "https://example.com/"));
    EXPECT_EQ(desktop.browser_opens().size(), 1u);
    clock.advance(1s);
    EXPECT_EQ(links::open_external(app, "https://example.com/").error(), "too many requests");
}

TEST_F(LinksTest, NewWindowRequestsGoOutOnlyWhenUserInitiatedAndHttps) {
    struct Case {
        std::string url;
        bool user_initiated;
        bool opened;
    };
    const Case cases[] = {
        {"https://example.com/x", true, true},
        {"https://example.com/x", false, false},
        {"http://example.com/x", true, false},
        {shop + "library", true, true},  // any https host, the shop's included
        {"mailto:a@example.com", true, false},
        {"not a url", true, false},
        {"", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        clock.advance(10s);
        desktop.clear_browser_opens();
        // The result isn't reported back to the caller here, so the recorded browser opens are
        // what tells a forwarded request from a dropped one.
        links::forward_new_window(app, c.url, c.user_initiated);
        EXPECT_EQ(desktop.browser_opens().size(), c.opened ? 1u : 0u);
    }
}

// Works in both directions. The open at 0 s blocks the window request at 1 s, the request at 2 s
// passes, and that one then blocks open_external at 3 s.
TEST_F(LinksTest, NewWindowRequestsShareTheThrottleWithOpenExternal) {
    EXPECT_TRUE(links::open_external(app, "https://example.com/1"));
    clock.advance(1s);
    links::forward_new_window(app, "https://example.com/2", true);
    clock.advance(1s);
    links::forward_new_window(app, "https://example.com/3", true);
    clock.advance(1s);
    EXPECT_EQ(links::open_external(app, "https://example.com/4").error(), "too many requests");
    EXPECT_EQ(desktop.browser_opens(),
              (std::vector<std::string>{"https://example.com/1", "https://example.com/3"}));
}

// ---- navigation decisions ---------------------------------------------------

enum class Effect { none, browser, sign_in };

// What a navigation should lead to: the answer given to the window, and what happens outside it as
// a side effect.
struct Outcome {
    NavigationDecision decision;
    Effect effect = Effect::none;
};

constexpr Outcome perform{NavigationDecision::perform};
constexpr Outcome cancel{NavigationDecision::cancel};
// Both effects go with cancel: the window stays where it is while the browser takes over.
constexpr Outcome to_browser{NavigationDecision::cancel, Effect::browser};
constexpr Outcome to_sign_in{NavigationDecision::cancel, Effect::sign_in};

// An address belongs to the shop when it is https with the exact host, the default port and no
// user info. An upper-case host or an explicit :443 normalises to the same origin, but a
// subdomain, port 8443 or "user@" makes it an outside page.
TEST_F(LinksTest, NavigationDecisionTable) {
    const std::string host = shop_host();
    struct Row {
        std::string url;
        Outcome main;
        Outcome game;
    };
    // In the main window the sign-in page is taken over when the path is exactly /login, in that
    // case and without a trailing slash, and the query has no parameter named error or app. Names
    // are compared after percent-decoding, so %61pp counts as app, but with case, so APP does not.
    // The value is irrelevant: "error=" and a bare "error" both let the page load.
    const Row rows[] = {
        // shop pages
        {shop, perform, perform},
        {shop + "library?x=1#top", perform, perform},
        {"https://" + upper(host) + "/", perform, perform},
        {"https://" + host + ":443/play/1", perform, perform},
        // the sign-in page
        {shop + "login", to_sign_in, perform},
        {shop + "login?next=%2Fx", to_sign_in, perform},
        {shop + "login#top", to_sign_in, perform},
        {shop + "login?APP=x&Error=y", to_sign_in, perform},
        {"https://" + upper(host) + ":443/login", to_sign_in, perform},
        {shop + "login?error=x", perform, perform},
        {shop + "login?error=", perform, perform},
        {shop + "login?error", perform, perform},
        {shop + "login?next=1&app=", perform, perform},
        {shop + "login?app=abc", perform, perform},
        {shop + "login?%61pp=abc", perform, perform},
        {shop + "login/", perform, perform},
        {shop + "Login", perform, perform},
        {shop + "login/x", perform, perform},
        {shop + "auth/login", perform, perform},
        // the offline page's local origin, in the main window only, and
        // nothing that merely looks like it
        {"orrimba-asset://localhost/index.html", perform, cancel},
        {"orrimba-asset://localhost/offline.js", perform, cancel},
        {"orrimba-asset://localhost/anything", perform, cancel},  // the shell answers 404
        {"orrimba-asset://localhost:1234/index.html", cancel, cancel},
        {"orrimba-asset://user@localhost/index.html", cancel, cancel},
        {"orrimba-asset://:pw@localhost/index.html", cancel, cancel},
        {"orrimba-asset://other/index.html", cancel, cancel},
        {"orrimba-asset://LOCALHOST/index.html", cancel, cancel},
        {"orrimba-asset:/index.html", cancel, cancel},
        {"http://orrimba.localhost/index.html", cancel, cancel},
        {"https://orrimba.localhost/index.html", to_browser, to_browser},
        {"http://localhost/index.html", cancel, cancel},
        // the blank page
        {"about:blank", perform, cancel},
        {"about:blank#x", cancel, cancel},
        {"about:blank?x", cancel, cancel},
        {"about:srcdoc", cancel, cancel},
        // outside pages and other schemes
        {"https://example.com/page?q#f", to_browser, to_browser},
        {"https://sub." + host + "/", to_browser, to_browser},
        {"https://" + host + ":8443/", to_browser, to_browser},
        {"https://" + host + ":8443/login", to_browser, to_browser},
        {"https://user@" + host + "/", to_browser, to_browser},
        {"https://:pw@" + host + "/login", to_browser, to_browser},
        {"http://" + host + "/", cancel, cancel},
        {"http://" + host + "/login", cancel, cancel},
        {"http://example.com/", cancel, cancel},
        {"file:///etc/passwd", cancel, cancel},
        {"mailto:someone@example.com", cancel, cancel},
        {"data:text/html,hi", cancel, cancel},
        {"javascript:alert(1)", cancel, cancel},
        {"orrimba://auth?code=a&nonce=b", cancel, cancel},
    };
    for (const Row& row : rows) {
        // Each address is judged for both kinds of window, because the same one can differ:
        // about:blank loads in the main window and is cancelled in a game window.
        for (WindowKind kind : {WindowKind::main, WindowKind::other}) {
            const Outcome& want = kind == WindowKind::main ? row.main : row.game;
            SCOPED_TRACE(row.url +
                         (kind == WindowKind::main ? " in the main window" : " in a game window"));
            clock.advance(10s);  // no throttle carries over between rows
            desktop.clear_browser_opens();
            const url::Url u = parsed(row.url);
            EXPECT_EQ(links::decide_navigation(app, kind, u), want.decision);
            auto opens = desktop.browser_opens();
            switch (want.effect) {
                case Effect::none:
                    EXPECT_TRUE(opens.empty());
                    break;
                case Effect::browser:
                    // Compared with the serialised address and not the row's text, as the browser
                    // is given the normalised form.
                    EXPECT_EQ(opens, std::vector<std::string>{u.href()});
                    break;
                case Effect::sign_in: {
                    auto pending = app.state.get<login::LoginState>().pending();
                    ASSERT_TRUE(pending);
                    // The clock has moved 10 s since the previous check, so a pending sign-in left
                    // over from an earlier row would fail here.
                    EXPECT_EQ(pending->started, clock.now);
                    // The browser is sent to the address built from the pending nonce, not to the
                    // shop's login page that was intercepted.
                    EXPECT_EQ(opens, std::vector<std::string>{login::sign_in_url(pending->nonce)});
                    break;
                }
            }
        }
    }
}

// The interception at 0 s is followed by an outside open at 0.5 s, a refused interception at 1.5 s
// and an allowed one at 2 s. If the outside open had counted under "login", the last would come
// only 1.5 s after it and be refused.
TEST_F(LinksTest, SignInPageInterceptionIsThrottledUnderItsOwnKey) {
    const auto start = clock.now;
    const url::Url login_page = parsed(shop + "login");
    EXPECT_EQ(links::decide_navigation(app, WindowKind::main, login_page),
              NavigationDecision::cancel);
    EXPECT_EQ(desktop.browser_opens().size(), 1u);

    // "main" is not touched by the interception, nor "login" by outside opens.
    clock.now = start + 500ms;
    EXPECT_TRUE(links::open_external(app, "https://example.com/"));
    clock.now = start + 1500ms;
    // Throttling holds back the browser but doesn't change the decision: the login page still must
    // not load in the main window.
    EXPECT_EQ(links::decide_navigation(app, WindowKind::main, login_page),
              NavigationDecision::cancel);
    EXPECT_EQ(desktop.browser_opens().size(), 2u);

    clock.now = start + 2000ms;
    EXPECT_EQ(links::decide_navigation(app, WindowKind::main, login_page),
              NavigationDecision::cancel);
    EXPECT_EQ(desktop.browser_opens().size(), 3u);
}

// The pending sign-in is kept although the browser could not be opened.
TEST_F(LinksTest, InterceptedSignInWithoutABrowserStillCancels) {
    desktop.browser_fails = true;
    EXPECT_EQ(links::decide_navigation(app, WindowKind::main, parsed(shop + "login")),
              NavigationDecision::cancel);
    EXPECT_TRUE(app.state.get<login::LoginState>().pending());
}

TEST_F(LinksTest, OutsidePagesAreNotThrottled) {
    const url::Url outside = parsed("https://example.com/");
    // The clock stands still through the loop, so any throttle on this path would stop the second
    // open. Called without a cause, decide_navigation treats the navigation like a user's own.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(links::decide_navigation(app, WindowKind::main, outside),
                  NavigationDecision::cancel);
    }
    EXPECT_EQ(desktop.browser_opens().size(), 3u);
    EXPECT_TRUE(
        links::open_external(app, "https://example.com/"));  // nor do they count under "main"
}

TEST_F(LinksTest, ScriptedOutsideNavigationsAreThrottledPerWindow) {
    const url::Url outside = parsed("https://example.com/");
    // The flag says whether the user started the navigation, and the text names the window, which
    // gives each window a throttle entry of its own.
    const links::NavigationCause script_in_main{false, "main"};
    const links::NavigationCause script_in_game{false, "game-abcdefghij"};
    // A loop of scripted navigations opens the browser once per 2 s, per window.
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(links::decide_navigation(app, WindowKind::main, outside, script_in_main),
                  NavigationDecision::cancel);
        EXPECT_EQ(links::decide_navigation(app, WindowKind::other, outside, script_in_game),
                  NavigationDecision::cancel);
        // Steps of 60 ms don't hit 2 s exactly: step 33 is at 1.98 s and still refused, step 34 at
        // 2.04 s opens. The last step is at 2.34 s, well before a third open could be due.
        clock.advance(60ms);
    }
    EXPECT_EQ(desktop.browser_opens().size(), 2u * 2u);  // at 0 s and 2.04 s, in each window
    // The user's own clicks still open every time, and leave the scripted key alone.
    desktop.clear_browser_opens();
    for (int i = 0; i < 3; ++i) {
        (void)links::decide_navigation(app, WindowKind::main, outside, {true, "main"});
    }
    EXPECT_EQ(desktop.browser_opens().size(), 3u);
    // Nor does the scripted key touch "main" (open_external) or the other windows' keys.
    EXPECT_TRUE(links::open_external(app, "https://example.com/"));
    // The loop left the clock at 2.4 s, so this makes it 4.4 s, which is 2.36 s after the last
    // scripted open from the main window.
    clock.advance(2s);
    EXPECT_EQ(links::decide_navigation(app, WindowKind::main, outside, script_in_main),
              NavigationDecision::cancel);
    // Three clicks, one open_external and one scripted navigation.
    EXPECT_EQ(desktop.browser_opens().size(), 5u);
}

TEST_F(LinksTest, AddressesTooLongForTheBrowserAreRefused) {
    const std::string base = "https://example.com/?q=";
    // Filled up so that the whole address, base included, is exactly at the limit, which is still
    // accepted. One more byte is then too long.
    const std::string fits = base + std::string(links::max_browser_url_bytes - base.size(), 'a');
    const std::string too_long = fits + "a";
    EXPECT_TRUE(links::open_external(app, fits));
    clock.advance(10s);
    EXPECT_EQ(links::open_external(app, too_long).error(), "url too long");
    clock.advance(10s);
    // No time passes from here to the end of the test, so if this refused request had used the
    // throttle entry, the last open would fail.
    links::forward_new_window(app, too_long, true);
    // The outside page is still cancelled in the window, but nothing is sent to the browser.
    EXPECT_EQ(links::decide_navigation(app, WindowKind::main, parsed(too_long)),
              NavigationDecision::cancel);
    EXPECT_EQ(desktop.browser_opens(), std::vector<std::string>{fits});
    // The limit does not count against the throttle: the next short one opens.
    EXPECT_TRUE(links::open_external(app, "https://example.com/"));
}

// The strings are values of the Sec-Fetch-Site and Sec-Fetch-User request headers, where "?1"
// marks a navigation the user activated. Stopping needs both a site value of cross-site or
// same-site and no such mark. A missing mark alone is not enough, or the shop's own scripts would
// be stopped too.
TEST(TopRequestOrigin, OnlyAnotherSitesScriptWithoutTheUserIsStopped) {
    struct Row {
        std::string_view site;
        std::string_view user;
        bool stopped;
    };
    const Row rows[] = {
        {"cross-site", "", true},   // an outside frame's top.location = ...
        {"same-site", "", true},    // a frame of another origin of the shop's site
        {"cross-site", "?1", false},  // the user's click in that frame
        {"same-site", "?1", false},
        {"same-origin", "", false},   // the shop page's own script
        {"none", "", false},          // the launcher's own load
        {"", "", false},              // no metadata at all (the engine sends none)
    };
    for (const Row& row : rows) {
        EXPECT_EQ(links::started_by_outside_script(row.site, row.user), row.stopped)
            << row.site << " " << row.user;
    }
}

// A link activation or form submission that takes the top-level document
// elsewhere, judged before the engine starts it: a frame never gets more than
// the engine would give it.
TEST(EarlyDecisionTest, FramesReachTheTopOnlyWithTheEnginesConsent) {
    using links::EarlyDecision;
    using links::NavigationSource;
    using links::UserActivation;
    // Where the request comes from decides how much it may do: the top document acts for itself, a
    // frame of its origin needs the engine's consent for outside effects, and an outside frame
    // needs the user's activation before anything else.
    constexpr auto top = NavigationSource::top_document;
    constexpr auto same = NavigationSource::same_origin_frame;
    constexpr auto outside = NavigationSource::outside_frame;
    constexpr auto user = UserActivation::present;
    constexpr auto none = UserActivation::absent;
    struct Row {
        std::string url;
        WindowKind kind;
        NavigationSource source;
        UserActivation activation;
        EarlyDecision expected;
    };
    const std::string out = "https://example.com/out";
    // The window kind matters as well. For shop + "login" from an outside frame with activation, a
    // game window simply shows the page, so it is let through, while in the main window it would
    // start a sign-in, so the engine is asked first.
    const Row rows[] = {
        // What the window may show goes on, from the top or a frame of its origin.
        {shop + "library", WindowKind::main, top, none, EarlyDecision::let_through},
        {shop + "library", WindowKind::main, same, none, EarlyDecision::let_through},
        // An outside frame moves the top, even to the shop (a sign-in callback, say), only
        // with the user's activation.
        {shop + "library", WindowKind::main, outside, none, EarlyDecision::refuse},
        {shop + "auth/app?code=c&nonce=n", WindowKind::main, outside, none,
         EarlyDecision::refuse},
        {shop + "login", WindowKind::other, outside, none, EarlyDecision::refuse},
        {shop + "library", WindowKind::main, outside, user, EarlyDecision::let_through},
        {shop + "login", WindowKind::other, outside, user, EarlyDecision::let_through},
        // The top-level document's own: the effect now, script or user.
        {out, WindowKind::main, top, none, EarlyDecision::carry_out},
        {out, WindowKind::other, top, user, EarlyDecision::carry_out},
        {shop + "login", WindowKind::main, top, none, EarlyDecision::carry_out},
        // A frame of the top's origin: the engine knows whether it is sandboxed.
        {out, WindowKind::main, same, none, EarlyDecision::ask_engine},
        {shop + "login", WindowKind::main, same, user, EarlyDecision::ask_engine},
        // An outside frame: only with the user's activation, and then the engine's consent.
        {out, WindowKind::main, outside, none, EarlyDecision::refuse},
        {out, WindowKind::other, outside, none, EarlyDecision::refuse},
        {shop + "login", WindowKind::main, outside, none, EarlyDecision::refuse},
        {out, WindowKind::main, outside, user, EarlyDecision::ask_engine},
        {shop + "login", WindowKind::main, outside, user, EarlyDecision::ask_engine},
        // Refused with no effect: nothing to carry out or to ask about, from anywhere.
        {"http://example.com/", WindowKind::main, top, user, EarlyDecision::refuse},
        {"http://" + shop_host() + "/", WindowKind::main, same, user, EarlyDecision::refuse},
        {"http://example.com/", WindowKind::main, outside, user, EarlyDecision::refuse},
    };
    for (const Row& row : rows) {
        // Several rows share an address, so the trace adds the source, activation and window that
        // tell them apart. The enums are scoped and need the cast to be printed as numbers.
        SCOPED_TRACE(row.url + " source " + std::to_string(static_cast<int>(row.source)) +
                     " activation " + std::to_string(static_cast<int>(row.activation)) +
                     (row.kind == WindowKind::main ? " main window" : " game window"));
        // Takes no app, so it can only return a verdict. Opening the browser or starting a sign-in
        // is left to whoever acts on it.
        EXPECT_EQ(links::early_decision(row.kind, parsed(row.url), row.source, row.activation),
                  row.expected);
    }
}

// For http and https the answer is true for the shop's own https origin alone, so even the shop's
// host over plain http is left undecided.
TEST(EarlyDecisionTest, WithoutTheGuardOnlyTheShopsHttpsPagesAreJudged) {
    struct Row {
        std::string url;
        bool decidable;
    };
    // True means that a verdict may be given, not that the page may load: the mailto address is
    // decidable here, yet decide_navigation cancels it.
    const Row rows[] = {
        {shop, true},
        {shop + "login", true},
        {"https://" + upper(shop_host()) + ":443/x", true},
        {"https://example.com/", false},
        {"https://sub." + shop_host() + "/", false},
        {"https://" + shop_host() + ":8443/", false},
        {"https://user@" + shop_host() + "/", false},
        {"http://" + shop_host() + "/", false},
        {"http://example.com/", false},
        // Other schemes are no network navigation: the window's own rules judge them.
        {"orrimba-asset://localhost/index.html", true},
        {"about:blank", true},
        {"mailto:someone@example.com", true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(links::decidable_without_guard(parsed(row.url)), row.decidable) << row.url;
    }
}

}  // namespace
}  // namespace orrimba

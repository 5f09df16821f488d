// Configuration, the notice page, and showing the main window.
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "context/app.hpp"
#include "fake_desktop.hpp"
#include "shell/main_window.hpp"
#include "shell/notice_page.hpp"
#include "web_view/crash_recovery.hpp"
#include "web_view/setup.hpp"
#include "window_state/remembered_geometry.hpp"

namespace orrimba {
namespace {

using testing::FakeDesktop;
using testing::minimal_configuration;

// Both texts contain markup characters. Checking that the raw tags are gone would also pass if the
// text were dropped, so the escaped forms are looked for inside h1 and p as well. Under a policy
// that starts from default-src 'none', the page can load nothing that is not expressly allowed.
TEST(NoticePage, TextsCannotAddMarkupAndThePageLoadsNothing) {
    const std::string page =
        shell::notice_page("<b>\"Pelarong\"</b>", "a & b <script>x()</script>");
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    EXPECT_NE(page.find("<h1>&lt;b&gt;&quot;Pelarong&quot;&lt;/b&gt;</h1>"), std::string::npos);
    EXPECT_NE(page.find("<p>a &amp; b &lt;script&gt;x()&lt;/script&gt;</p>"), std::string::npos);
    EXPECT_NE(page.find("content=\"default-src 'none';"), std::string::npos);
}

TEST(Configuration, HoldsTheLaunchersConstants) {
    // The values arrive through the reference and success is reported separately, so nothing in c
    // is read before the assertion.
    config::Configuration c;
    ASSERT_TRUE(config::build_configuration(c));
    EXPECT_EQ(c.product_name, "Pelarong");
    EXPECT_EQ(c.version, "1.0.0");
    EXPECT_EQ(c.identifier, "com.orrimba.launcher");
    EXPECT_EQ(config::package_description, "Pelarong \u2014 Windows launcher");
    // The shop's host stands in the origin, the page pattern, the content policy and the updater
    // endpoint, with a different ending in each. A move to another host has to change all four
    // together.
    EXPECT_EQ(c.shop_origin, "https://shop.orrimba.games/");
    EXPECT_EQ(c.remote_page_pattern, "https://shop.orrimba.games/*");
    EXPECT_EQ(c.content_policy,
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
              "img-src 'self' data:; connect-src https://shop.orrimba.games");
    EXPECT_EQ(c.url_schemes, std::vector<std::string>{"orrimba"});
    EXPECT_EQ(c.updater_endpoints,
              std::vector<std::string>{"https://shop.orrimba.games/api/desktop/update"});
    EXPECT_EQ(c.updater_pubkey, "REPLACE_WITH_UPDATER_PUBKEY");
    EXPECT_EQ(c.updater_install_mode, "passive");
}

// app receives desktop in its constructor, so desktop has to be declared first: members are built
// in order of declaration and destroyed in reverse, which keeps the desktop alive as long as the
// app.
class MainWindowTest : public ::testing::Test {
protected:
    MainWindowTest() : app(minimal_configuration(), desktop) {
        // Re-creating a missing main window takes this lock from app.state, so it has to be
        // registered before show_main_window() is called.
        app.state.manage(std::make_unique<shell::MainWindowLock>());
    }
    FakeDesktop desktop;
    context::App app;
};

TEST_F(MainWindowTest, CreateBuildsAtBlankAndLoadsTheUrlAfterwards) {
    auto window = shell::create_main_window(app, "https://shop.orrimba.games/");
    ASSERT_TRUE(window);
    auto fake = desktop.fake_window("main");
    ASSERT_TRUE(fake);
    EXPECT_EQ(fake->options.label, "main");
    EXPECT_EQ(fake->options.title, "Pelarong");
    // Starting at a blank page keeps the shop's page from loading before the navigation and
    // new-window hooks are in place.
    EXPECT_EQ(fake->options.first_url, "about:blank");
    EXPECT_EQ(fake->options.width, 1280);
    EXPECT_EQ(fake->options.height, 800);
    EXPECT_EQ(fake->options.min_width, 800);
    EXPECT_EQ(fake->options.min_height, 560);
    EXPECT_EQ(fake->options.kind, ports::WindowKind::main);
    EXPECT_TRUE(fake->options.user_agent.ends_with(" OrrimbaApp/1"));
    EXPECT_TRUE(fake->hooks.decide_navigation);
    EXPECT_TRUE(fake->hooks.on_new_window);  // the main window forwards new-window requests
    // Built hidden and shown at once when nothing is remembered.
    EXPECT_EQ(fake->options.visibility, ports::WindowVisibility::hidden);
    // The fixture registers no RememberedGeometry, so there is no request for a position or size
    // and the 1280x800 of the options stands.
    EXPECT_EQ(fake->operations(), std::vector<std::string>{"show"});
    // The shop page is loaded by a task on the main thread, after the hooks exist.
    EXPECT_EQ(desktop.run_posted(), 1);
    EXPECT_EQ(fake->operations(),
              (std::vector<std::string>{"show", "navigate https://shop.orrimba.games/"}));

    // A second main window is refused by the desktop and the URL is discarded.
    EXPECT_FALSE(shell::create_main_window(app, "https://shop.orrimba.games/x"));
    // A task left behind by the refused call would later steer the existing window to /x.
    EXPECT_EQ(desktop.posted_count(), 0u);
}

TEST_F(MainWindowTest, FailedLoadsOfTheShopGoToTheOfflinePageOnlyWhenItCannotBeReached) {
    ASSERT_TRUE(shell::create_main_window(app, "https://shop.orrimba.games/"));
    auto fake = desktop.fake_window("main");
    ASSERT_TRUE(fake && fake->hooks.on_load_failed);
    using ports::LoadFailure;
    struct Case {
        int status;
        bool offline;
    };
    const Case cases[] = {
        {13, true},  // host name not resolved
        {12, true},  // cannot connect
        {10, true},  // connection reset
        {6, true},  {7, true},  {9, true},
        {11, true}, {5, false},               // certificate invalid: the engine's page says so
        {1, false}, {8, false}, {14, false},  // cancelled, the navigation policy's stops included
        {0, false},
    };
    for (const Case& c : cases) {
        // Without this, the navigate request of one row could still be in the list when the next
        // row is checked.
        fake->clear_operations();
        // The return value and the request have to agree. "replaced" goes with a navigation to the
        // offline page, "engine_error_page" with no request at all; a mixture would show the wrong
        // page or load one over the other.
        LoadFailure outcome = fake->hooks.on_load_failed(*fake, c.status);
        if (c.offline) {
            EXPECT_EQ(outcome, LoadFailure::replaced) << c.status;
            EXPECT_EQ(fake->operations(),
                      std::vector<std::string>{"navigate orrimba-asset://localhost/index.html"})
                << c.status;
        } else {
            EXPECT_EQ(outcome, LoadFailure::engine_error_page) << c.status;
            EXPECT_TRUE(fake->operations().empty()) << c.status;
        }
    }

    // A navigate request that fails leaves the engine's page in place.
    fake->clear_operations();
    fake->set_failing(true);
    // 13 counts as offline in the table above, so the refused navigation alone explains this
    // result. Answering "replaced" would suppress the engine's page with nothing to take its
    // place.
    EXPECT_EQ(fake->hooks.on_load_failed(*fake, 13), LoadFailure::engine_error_page);
}

TEST_F(MainWindowTest, ShowExistingWindowNavigatesAndBringsForward) {
    auto main = desktop.add_window("main", "https://shop.orrimba.games/");
    shell::show_main_window(app, "https://shop.orrimba.games/auth/app?code=a&nonce=b");
    EXPECT_EQ(main->operations(), (std::vector<std::string>{
                                      "navigate https://shop.orrimba.games/auth/app?code=a&nonce=b",
                                      "unminimize", "show", "focus"}));
    main->clear_operations();
    // Without a URL the page that is open stays; the window is just brought forward.
    shell::show_main_window(app);
    EXPECT_EQ(main->operations(), (std::vector<std::string>{"unminimize", "show", "focus"}));
    EXPECT_EQ(desktop.worker_count(), 0u);  // no re-creation, no lock
}

TEST_F(MainWindowTest, BringForwardGoesOnWhenARequestFails) {
    auto main = desktop.add_window("main");
    main->set_failing(true);
    shell::show_main_window(app);
    // The fake records a request even when it refuses it, so the list shows that all three were
    // tried. A refused unminimize must not keep the window from being shown and focused.
    EXPECT_EQ(main->operations(), (std::vector<std::string>{"unminimize", "show", "focus"}));
}

TEST_F(MainWindowTest, MissingWindowIsRecreatedOnAWorkerExactlyOnce) {
    // Two requests find the window missing; both hand their work to workers.
    shell::show_main_window(app);
    shell::show_main_window(app, "https://shop.orrimba.games/auth/app?code=c&nonce=n");
    EXPECT_TRUE(desktop.built_labels().empty());  // nothing on the calling thread
    EXPECT_EQ(desktop.worker_count(), 2u);
    desktop.run_workers();
    // One label means one build. The second worker has to look for the window again before
    // building, since the answer its request got earlier, that the window was missing, is out of
    // date by then.
    EXPECT_EQ(desktop.built_labels(), std::vector<std::string>{"main"});
    auto main = desktop.fake_window("main");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->options.first_url, "about:blank");
    // The first request created and brought it forward; the second found it,
    // navigated it to its URL and brought it forward again.
    EXPECT_EQ(main->operations(), (std::vector<std::string>{
                                      "show", "unminimize", "show", "focus",
                                      "navigate https://shop.orrimba.games/auth/app?code=c&nonce=n",
                                      "unminimize", "show", "focus"}));
    // The first request's own page load follows on the main thread.
    desktop.run_posted();
    EXPECT_EQ(main->operations().back(), "navigate https://shop.orrimba.games/");
}

TEST_F(MainWindowTest, RecreatedWindowStartsAtTheRequestedUrl) {
    shell::show_main_window(app, "https://shop.orrimba.games/auth/app?code=c&nonce=n");
    desktop.run_workers();
    desktop.run_posted();
    auto main = desktop.fake_window("main");
    ASSERT_TRUE(main);
    auto ops = main->operations();
    // The requested URL takes the place of the shop's start page. Loading the start page as well
    // would compete with a sign-in page whose URL carries a code.
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "navigate https://shop.orrimba.games/"), 0);
    EXPECT_EQ(ops.back(), "navigate https://shop.orrimba.games/auth/app?code=c&nonce=n");
}

TEST_F(MainWindowTest, PoisonedLockCreatesNothing) {
    app.state.get<shell::MainWindowLock>().poisoned = true;
    shell::show_main_window(app);
    desktop.run_workers();
    // built_labels() lists failed attempts too, as the next test shows, so an empty list means
    // that the worker gave up before trying to build.
    EXPECT_TRUE(desktop.built_labels().empty());
}

TEST_F(MainWindowTest, FailedRecreationIsDroppedAndRetriedNextTime) {
    desktop.build_fails = true;
    shell::show_main_window(app);
    desktop.run_workers();
    // The attempt is listed although it failed, whereas fake_window() finds just the windows that
    // exist.
    EXPECT_EQ(desktop.built_labels(), std::vector<std::string>{"main"});
    EXPECT_FALSE(desktop.fake_window("main"));
    desktop.build_fails = false;
    // A failed attempt must leave the lock usable, or this second request could not build either.
    shell::show_main_window(app);
    desktop.run_workers();
    EXPECT_TRUE(desktop.fake_window("main"));
}

TEST_F(MainWindowTest, AWindowWhoseWebProcessEndsLoadsItsPageAgainThenShowsANotice) {
    // The hooks count ended processes through app.state, and the fixture does not register this
    // counter.
    app.state.manage(std::make_unique<web_view::WebProcessCrashes>());
    auto window = desktop.add_window("main", "https://shop.orrimba.games/library");
    auto hooks = web_view::common_web_view_hooks(app, ports::WindowKind::main);
    // Uses up the permitted reloads; the call after the loop is the first one over the limit.
    for (std::size_t i = 0; i < web_view::max_crash_reloads; ++i)
        hooks.on_web_process_ended(*window);
    hooks.on_web_process_ended(*window);
    auto ops = window->operations();
    // One request for each ended process: with a limit of 3, three navigations and then the
    // notice. This has to be an ASSERT because the loop below indexes ops up to the limit.
    ASSERT_EQ(ops.size(), web_view::max_crash_reloads + 1);
    for (std::size_t i = 0; i < web_view::max_crash_reloads; ++i) {
        EXPECT_EQ(ops[i], "navigate https://shop.orrimba.games/library");
    }
    EXPECT_EQ(ops.back(), "show_notice Pelarong: " + std::string(web_view::crash_notice_message));
}

// A remembered main window is placed while still hidden, then shown, and followed afterwards; a
// main window built again after its close comes back where it was closed.
TEST_F(MainWindowTest, RememberedGeometryIsAppliedBeforeTheWindowIsShownAndFollowed) {
    window_state::WindowStates states;
    window_state::WindowRecord remembered;
    remembered.width = 1000;
    remembered.height = 700;
    remembered.prev_x = 2100;
    remembered.prev_y = 150;
    // A maximized record is placed by prev_x and prev_y, so x and y can keep their defaults.
    // 2100,150 lies on the second monitor, which starts at x 1920.
    remembered.maximized = true;
    states.main = remembered;
    // This has to be registered before the window is created, because placing happens during
    // creation. The returned reference lets the test read the record after the window has gone.
    auto& geometry =
        app.state.manage(std::make_unique<window_state::RememberedGeometry>(states, std::nullopt));
    desktop.monitor_list = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1},
                            {{1920, 0, 1920, 1080}, {1920, 0, 1920, 1080}, 1}};

    ASSERT_TRUE(shell::create_main_window(app, "https://shop.orrimba.games/"));
    auto main = desktop.fake_window("main");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->options.visibility, ports::WindowVisibility::hidden);
    EXPECT_EQ(main->operations(),
              (std::vector<std::string>{"set_outer_position 2100,150", "set_inner_size 1000x700",
                                        "maximize", "show"}));
    ASSERT_TRUE(main->hooks.on_window_event);

    using ports::WindowEventKind;
    // Un-maximized, moved and resized by the user, then closed.
    main->set_maximized(false);
    main->hooks.on_window_event(*main, {WindowEventKind::maximized_changed, {}, {}, false});
    (void)main->set_outer_position({300, 200});
    main->hooks.on_window_event(*main, {WindowEventKind::moved, {300, 200}, {}, false});
    (void)main->set_inner_size({900, 600});
    main->hooks.on_window_event(*main, {WindowEventKind::resized, {}, {900, 600}, false});
    // The hook has to run while the window still exists and can be asked for its state.
    // close_window() then frees the label, without which the second creation would be refused.
    main->hooks.on_window_event(*main, {WindowEventKind::close_requested, {}, {}, false});
    desktop.close_window("main");
    EXPECT_EQ(geometry.current().main->width, 900u);
    EXPECT_FALSE(geometry.current().main->maximized);

    ASSERT_TRUE(shell::create_main_window(app, "https://shop.orrimba.games/"));
    // There is no maximize this time, because the window was un-maximized before it closed.
    EXPECT_EQ(
        desktop.fake_window("main")->operations(),
        (std::vector<std::string>{"set_outer_position 300,200", "set_inner_size 900x600", "show"}));
}

}  // namespace
}  // namespace orrimba

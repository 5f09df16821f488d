// The Win32 application's main-thread tasks and its exits, without a display:
// posted tasks arrive through a message-only window, which needs none.
#include "platform/win32/application.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace orrimba::platform::win32 {
namespace {

ports::RuntimeOptions test_options() { return {"orrimba", "Pelarong", "com.orrimba.test-application"}; }

// No window is built in these tests: a view factory that refuses.
expected<std::unique_ptr<WebViewHost>, ports::Error> no_view(const WebViewSite&) {
    return unexpected(ports::Error("no views here"));
}

class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(app.build(test_options())); }

    Application app{no_view};
    std::vector<std::string> seen;  // main thread only
};

TEST_F(ApplicationTest, TasksFromAnyThreadRunOnTheMainThreadInOrder) {
    std::atomic<bool> worker_off_main{false};
    app.post([&] { seen.push_back(app.on_main_thread() ? "early" : "early off main"); });
    app.run(
        [&]() -> expected<void, ports::Error> {
            seen.push_back("setup");
            // A worker posts a run of tasks; the last one ends the loop (no window is open).
            EXPECT_TRUE(app.spawn([this, &worker_off_main] {
                worker_off_main = !app.on_main_thread();
                for (int i = 0; i < 50; ++i) {
                    app.post([this, i] {
                        seen.push_back(app.on_main_thread() ? std::to_string(i) : "off main");
                    });
                }
                app.post([this] { app.close_all_windows(); });
            }));
            return {};
        },
        [&] { seen.push_back("exit"); });

    std::vector<std::string> want{"early", "setup"};
    for (int i = 0; i < 50; ++i) want.push_back(std::to_string(i));
    want.push_back("exit");
    EXPECT_EQ(seen, want);
    EXPECT_TRUE(worker_off_main);
}

TEST_F(ApplicationTest, ATaskThatThrowsEndsNeitherTheLoopNorTheTasksAfterIt) {
    app.run(
        [&]() -> expected<void, ports::Error> {
            app.post([] { throw std::runtime_error("a failing task"); });
            app.post([&] { seen.push_back("after"); });
            app.post([&] { app.close_all_windows(); });
            return {};
        },
        [&] { seen.push_back("exit"); });
    EXPECT_EQ(seen, (std::vector<std::string>{"after", "exit"}));
}

TEST_F(ApplicationTest, TasksPostedOnceTheLoopHasEndedAreDroppedUnrun) {
    app.run(
        [&]() -> expected<void, ports::Error> {
            app.close_all_windows();
            return {};
        },
        [] {});
    auto held = std::make_shared<int>(0);
    bool ran = false;
    app.post([held, &ran] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_EQ(held.use_count(), 1);  // the task is gone, not kept for a loop that never comes
}

// The system may end the process as soon as WM_ENDSESSION is answered: the
// exit work runs inside end_session(), once.
TEST_F(ApplicationTest, TheEndOfTheSessionRunsTheExitWorkBeforeItReturnsAndOnlyOnce) {
    int exits = 0;
    app.run(
        [&]() -> expected<void, ports::Error> {
            app.post([&] {
                app.end_session();
                seen.push_back("exits when answered: " + std::to_string(exits));
            });
            return {};
        },
        [&] { ++exits; });
    EXPECT_EQ(seen, (std::vector<std::string>{"exits when answered: 1"}));
    EXPECT_EQ(exits, 1);
}

TEST_F(ApplicationTest, NoWindowIsBuiltOnceTheLauncherIsClosing) {
    app.run(
        [&]() -> expected<void, ports::Error> {
            app.close_all_windows();
            ports::WindowOptions options;
            options.label = "main";
            auto built = app.build_window(options, {});
            seen.push_back(built ? "built" : built.error());
            return {};
        },
        [] {});
    EXPECT_EQ(seen, (std::vector<std::string>{"the launcher is closing"}));
}

}  // namespace
}  // namespace orrimba::platform::win32

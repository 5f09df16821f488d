// What every window's web view gets: the launcher user agent and the
// recovery after its page process ends.
#include <gtest/gtest.h>

#include "fake_desktop.hpp"
#include "web_view/crash_recovery.hpp"
#include "web_view/setup.hpp"

namespace orrimba {
namespace {

// The text before the first dot counts, after surrounding whitespace is trimmed. It must be one to
// four digits; anything else, a sign included, falls back to 142.
TEST(UserAgent, MajorVersionFromRuntimeVersionText) {
    struct Case {
        std::optional<std::string> version;
        std::string major;
    };
    const Case cases[] = {
        {"120.0.2210.91", "120"}, {"  99.1  ", "99"}, {"\t131.0\n", "131"},
        {"12345.0", "142"},                                           // five digits before the dot
        {"9999", "9999"},                                             // no dot: the whole text
        {"abc.def", "142"},       {"", "142"},        {".5", "142"},  // empty part before the dot
        {"12a.0", "142"},         {"+12.0", "142"},   {std::nullopt, "142"},
    };
    for (const auto& c : cases) {
        // An absent version is printed as a word, so it can be told from the empty text in the
        // output.
        EXPECT_EQ(web_view::user_agent_major(c.version), c.major) << c.version.value_or("<none>");
    }
}

TEST(UserAgent, NamesTheMajorVersionTwiceAndTheLauncher) {
    EXPECT_EQ(web_view::user_agent_for_major("120"),
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/120.0.0.0 Safari/537.36 Edg/120.0.0.0 OrrimbaApp/1");
}

// The limit comes from the constant, so the loop uses up the whole allowance at one clock reading
// before the refusal is checked.
TEST(CrashRecovery, ReloadsThePageAFewTimesThenShowsTheNotice) {
    testing::FakeClock clock;
    web_view::WebProcessCrashes crashes(clock.source());
    for (std::size_t i = 0; i < web_view::max_crash_reloads; ++i)
        EXPECT_TRUE(crashes.may_reload("main")) << i;
    EXPECT_FALSE(crashes.may_reload("main")) << "a fourth crash within the period";
    EXPECT_TRUE(crashes.may_reload("game-abcdefghij")) << "each window counts its own";
    // Advancing by exactly the period must already be enough: a crash that old is outside the
    // window.
    clock.advance(web_view::crash_reload_period);
    EXPECT_TRUE(crashes.may_reload("main")) << "crashes older than the period no longer count";
}

TEST(CrashRecovery, ThePageLoadedAgain) {
    // The trailing slash lets the cases below append a path directly.
    const std::string shop = "https://shop.orrimba.games/";
    struct Case {
        ports::WindowKind kind;
        std::optional<std::string> current;
        std::string expected;
    };
    // A current page under the shop address is loaded again with its query and fragment. A
    // missing, unparsable or foreign one is replaced by the shop's start page, for either window
    // kind.
    const Case cases[] = {
        {ports::WindowKind::main, shop + "library?x=1#top", shop + "library?x=1#top"},
        {ports::WindowKind::main, std::nullopt, shop},
        {ports::WindowKind::main, "about:blank", shop},
        {ports::WindowKind::main, "https://other.example/", shop},  // never shown in the window
        {ports::WindowKind::main, "not a url", shop},
        {ports::WindowKind::other, shop + "play/abcdefghij", shop + "play/abcdefghij"},
        {ports::WindowKind::other, "orrimba-asset://localhost/index.html", shop},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(web_view::page_after_crash(c.kind, c.current, shop), c.expected)
            << c.current.value_or("-");
    }
}

}  // namespace
}  // namespace orrimba

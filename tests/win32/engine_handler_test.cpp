// What runs inside a web engine's event handler: the browser opens only from
// a task posted for after it.
#include "platform/win32/engine_handler.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/services.hpp"

namespace orrimba::platform::win32 {
namespace {

TEST(EngineHandlers, TheBrowserOpensOnlyOnceTheHandlerHasReturned) {
    std::vector<std::string> opened;
    std::vector<ports::Task> posted;
    const Opener open = [&](std::string_view url) -> expected<void, std::string> {
        opened.emplace_back(url);
        return {};
    };
    const auto post = [&](ports::Task task) { posted.push_back(std::move(task)); };
    const std::string page = "https://example.com/news";

    EXPECT_TRUE(open_outside_engine_handlers(page, check_browser_url, open, post));
    EXPECT_EQ(opened, std::vector<std::string>{page});  // outside any handler: at once
    EXPECT_TRUE(posted.empty());
    opened.clear();
    {
        EngineHandlerScope outer;
        EngineHandlerScope inner;  // a handler the first one's work raised
        EXPECT_TRUE(open_outside_engine_handlers(page, check_browser_url, open, post));
        // A refusal is still known inside the handler.
        EXPECT_FALSE(
            open_outside_engine_handlers("javascript:alert(1)", check_browser_url, open, post));
    }
    EXPECT_FALSE(EngineHandlerScope::active());
    EXPECT_TRUE(opened.empty());
    ASSERT_EQ(posted.size(), 1u);
    posted[0]();
    EXPECT_EQ(opened, std::vector<std::string>{page});
}

}  // namespace
}  // namespace orrimba::platform::win32

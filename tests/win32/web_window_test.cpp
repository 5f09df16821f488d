// The Win32 window around its view, with real top-level windows (the test
// runs on a private X display): what the view asks of its window.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/application.hpp"
#include "platform/win32/window.hpp"

namespace orrimba::platform::win32 {
namespace {

// A view that keeps what its window tells it and hands its site to the test.
class RecordingView final : public WebViewHost {
public:
    explicit RecordingView(RECT* bounds) : bounds_(bounds) {}
    expected<void, ports::Error> navigate(std::string_view) override { return {}; }
    std::optional<std::string> current_url() const override { return std::nullopt; }
    expected<void, ports::Error> show_notice(std::string_view, std::string_view) override {
        return {};
    }
    void set_bounds(const RECT& client) override { *bounds_ = client; }
    void set_visible(bool) override {}
    void take_focus() override {}

private:
    RECT* bounds_;
};

bool same(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(WebWindow, APagesFullScreenCoversTheMonitorAndTheWindowComesBackAsItWas) {
    std::function<void(bool)> set_full_screen;
    RECT view_bounds{};
    Application app{
        [&](const WebViewSite& site) -> expected<std::unique_ptr<WebViewHost>, ports::Error> {
            set_full_screen = site.set_full_screen;
            return std::unique_ptr<WebViewHost>(std::make_unique<RecordingView>(&view_bounds));
        }};
    ASSERT_TRUE(app.build({"orrimba", "Pelarong", "com.orrimba.test-web-window"}));
    std::vector<ports::WindowEventKind> reported;
    app.run(
        [&]() -> expected<void, ports::Error> {
            ports::WindowOptions options;
            options.label = "game-x";
            options.width = 640;
            options.height = 480;
            ports::WebViewHooks hooks;
            hooks.on_window_event = [&](ports::Window&, const ports::WindowEvent& event) {
                reported.push_back(event.kind);
            };
            auto built = app.build_window(options, hooks);
            EXPECT_TRUE(built);
            if (!built) return {};
            auto window = std::dynamic_pointer_cast<WebWindow>(*built);
            const HWND hwnd = window->native_window();
            EXPECT_TRUE(set_full_screen);
            if (!set_full_screen) return {};
            RECT before{};
            GetWindowRect(hwnd, &before);
            MONITORINFO monitor{};
            monitor.cbSize = sizeof monitor;
            GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor);
            reported.clear();

            set_full_screen(true);
            RECT full{};
            GetWindowRect(hwnd, &full);
            EXPECT_TRUE(same(full, monitor.rcMonitor));
            EXPECT_EQ(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CAPTION, 0);
            EXPECT_EQ(view_bounds.right - view_bounds.left,
                      monitor.rcMonitor.right - monitor.rcMonitor.left);
            EXPECT_EQ(view_bounds.bottom - view_bounds.top,
                      monitor.rcMonitor.bottom - monitor.rcMonitor.top);
            // The page's full screen is no size or place of the window's to keep.
            EXPECT_TRUE(reported.empty());
            EXPECT_TRUE(window->is_full_screen());

            set_full_screen(false);
            RECT after{};
            GetWindowRect(hwnd, &after);
            EXPECT_TRUE(same(after, before));
            EXPECT_EQ(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CAPTION, WS_CAPTION);
            EXPECT_FALSE(window->is_full_screen());
            app.close_all_windows();
            return {};
        },
        [] {});
}

}  // namespace
}  // namespace orrimba::platform::win32

// One top-level Win32 window with its web view. The process is per-monitor
// DPI aware (v2), so every Win32 coordinate here is a physical pixel, as the
// desktop's geometry is.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/desktop.hpp"
#include "platform/win32/web_view_host.hpp"

namespace orrimba::platform::win32 {

class Application;

class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
public:
    WebWindow(Application& application, WindowOptions options, WebViewHooks hooks);
    ~WebWindow() override;
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    const std::string& label() const override { return options_.label; }
    expected<void, Error> navigate(std::string_view url) override;
    expected<void, Error> unminimize() override;
    expected<void, Error> show() override;
    expected<void, Error> focus() override;
    expected<void, Error> set_title(std::string_view title) override;
    std::optional<std::string> current_url() const override;

    std::optional<Point> outer_position() const override;
    std::optional<Size> inner_size() const override;
    bool is_maximized() const override;
    bool is_minimized() const override;
    expected<void, Error> set_outer_position(Point position) override;
    expected<void, Error> set_inner_size(Size size) override;
    expected<void, Error> maximize() override;
    expected<void, Error> show_notice(std::string_view title, std::string_view message) override;

    // Creates the native window (hidden unless the options say shown) and its view.
    expected<void, Error> create(const WebViewFactory& make_view);

    HWND native_window() const { return window_; }

    // As the close box does: the close request is reported, then the window goes.
    void close();

    static constexpr const wchar_t* window_class = L"com.orrimba.launcher-window";
    // Once per process, before the first window.
    static bool register_class();

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam,
                                      LPARAM lparam) noexcept;
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    void position_changed();
    void report(const WindowEvent& event);
    bool alive() const { return window_ != nullptr; }
    // The outer size that gives `inner` at the window's DPI.
    SIZE outer_for(Size inner) const;

    Application& application_;
    WindowOptions options_;
    WebViewHooks hooks_;
    HWND window_ = nullptr;  // destroyed by close(), the system or the destructor
    std::unique_ptr<WebViewHost> view_;
    std::optional<Point> last_position_;
    std::optional<Size> last_size_;
    bool maximized_ = false;
    bool minimized_ = false;
    // A hidden window cannot be maximized without being shown: it is, when shown.
    bool maximize_when_shown_ = false;
};

// The DPI of the monitor the window is on (96 is 100 %).
UINT window_dpi(HWND window);

}  // namespace orrimba::platform::win32

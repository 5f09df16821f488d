// One top-level Win32 window with its web view. The process is per-monitor
// DPI aware (v2), so every Win32 coordinate here is a physical pixel, as the
// desktop's geometry is.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/win32/web_view_host.hpp"
#include "ports/desktop.hpp"

namespace orrimba::platform::win32 {

class Application;

class WebWindow final : public ports::Window, public std::enable_shared_from_this<WebWindow> {
public:
    WebWindow(Application& application, ports::WindowOptions options, ports::WebViewHooks hooks);
    ~WebWindow() override;
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    const std::string& label() const override { return options_.label; }
    expected<void, ports::Error> navigate(std::string_view url) override;
    expected<void, ports::Error> unminimize() override;
    expected<void, ports::Error> show() override;
    expected<void, ports::Error> focus() override;
    expected<void, ports::Error> set_title(std::string_view title) override;
    std::optional<std::string> current_url() const override;

    std::optional<ports::Point> outer_position() const override;
    std::optional<ports::Size> inner_size() const override;
    bool is_maximized() const override;
    bool is_minimized() const override;
    expected<void, ports::Error> set_outer_position(ports::Point position) override;
    expected<void, ports::Error> set_inner_size(ports::Size size) override;
    expected<void, ports::Error> maximize() override;
    expected<void, ports::Error> show_notice(std::string_view title,
                                             std::string_view message) override;

    // Creates the native window (hidden unless the options say shown) and its view.
    expected<void, ports::Error> create(const WebViewFactory& make_view);

    HWND native_window() const { return window_; }

    // Covers the window's monitor without a frame, or restores the window.
    void set_full_screen(bool full);
    bool is_full_screen() const { return full_screen_.has_value(); }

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
    void report(const ports::WindowEvent& event);
    bool alive() const { return window_ != nullptr; }
    // The outer size that gives `inner` at the window's DPI.
    SIZE outer_for(ports::Size inner) const;

    Application& application_;
    ports::WindowOptions options_;
    ports::WebViewHooks hooks_;
    HWND window_ = nullptr;  // destroyed by close(), the system or the destructor
    std::unique_ptr<WebViewHost> view_;
    std::optional<ports::Point> last_position_;
    std::optional<ports::Size> last_size_;
    bool maximized_ = false;
    bool minimized_ = false;
    // A hidden window cannot be maximized without being shown: it is, when shown.
    bool maximize_when_shown_ = false;
    // While full screen: the style and placement to come back to.
    struct Restore {
        LONG_PTR style = 0;
        WINDOWPLACEMENT placement{};
    };
    std::optional<Restore> full_screen_;
};

// The DPI of the monitor the window is on (96 is 100 %).
UINT window_dpi(HWND window);

}  // namespace orrimba::platform::win32

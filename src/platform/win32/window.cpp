#include "platform/win32/window.hpp"

#include "platform/win32/application.hpp"
#include "platform/win32/wide.hpp"
#include "window_state/window_state.hpp"

namespace orrimba::platform::win32 {

namespace {

constexpr DWORD window_style = WS_OVERLAPPEDWINDOW;
constexpr DWORD window_ex_style = 0;
constexpr UINT default_dpi = USER_DEFAULT_SCREEN_DPI;

ports::Error window_closed() { return "window closed"; }

int scaled(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), default_dpi); }

}  // namespace

UINT window_dpi(HWND window) {
    const UINT dpi = window ? GetDpiForWindow(window) : 0;
    return dpi ? dpi : default_dpi;
}

WebWindow::WebWindow(Application& application, ports::WindowOptions options,
                     ports::WebViewHooks hooks)
    : application_(application), options_(std::move(options)), hooks_(std::move(hooks)) {}

WebWindow::~WebWindow() {
    if (!window_) return;
    // Gone without the system's close: nothing is reported any more.
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    view_.reset();
    DestroyWindow(window_);
}

expected<void, ports::Error> WebWindow::create(const WebViewFactory& make_view) {
    // The size follows once the window knows its monitor's DPI.
    HWND created =
        CreateWindowExW(window_ex_style, window_class, widen(options_.title).c_str(), window_style,
                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                        nullptr, GetModuleHandleW(nullptr), this);
    if (!created) return unexpected(ports::Error("the window could not be created"));
    if (options_.width > 0 && options_.height > 0) {
        const UINT dpi = window_dpi(window_);
        const SIZE outer = outer_for({scaled(options_.width, dpi), scaled(options_.height, dpi)});
        // Within the work area of the monitor it opens on, centred: on a small screen, or at a
        // large scale, the default size would reach under the taskbar.
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        if (GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
            const RECT& work = monitor.rcWork;
            const ports::Rect placed = window_state::place_default(
                {outer.cx, outer.cy},
                {work.left, work.top, work.right - work.left, work.bottom - work.top});
            SetWindowPos(window_, nullptr, placed.x, placed.y, placed.width, placed.height,
                         SWP_NOZORDER | SWP_NOACTIVATE);
        } else {
            SetWindowPos(window_, nullptr, 0, 0, outer.cx, outer.cy,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    WebViewSite site{
        window_,
        options_,
        hooks_,
        *this,
        weak_from_this(),
        [app = &application_](ports::PageCall call) { app->deliver_page_call(std::move(call)); },
        [app = &application_](ports::Task task) { app->post(std::move(task)); },
        [self = weak_from_this()](bool full) {
            if (auto window = self.lock()) window->set_full_screen(full);
        }};
    auto view = make_view(site);
    if (!view) return unexpected(view.error());
    view_ = std::move(*view);
    RECT client{};
    GetClientRect(window_, &client);
    view_->set_bounds(client);
    if (options_.visibility == ports::WindowVisibility::shown) (void)show();
    return {};
}

SIZE WebWindow::outer_for(ports::Size inner) const {
    RECT rect{0, 0, inner.width, inner.height};
    AdjustWindowRectExForDpi(&rect, window_style, FALSE, window_ex_style, window_dpi(window_));
    return {rect.right - rect.left, rect.bottom - rect.top};
}

expected<void, ports::Error> WebWindow::navigate(std::string_view url) {
    if (!alive()) return unexpected(window_closed());
    return view_->navigate(url);
}

expected<void, ports::Error> WebWindow::unminimize() {
    if (!alive()) return unexpected(window_closed());
    if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
    return {};
}

expected<void, ports::Error> WebWindow::show() {
    if (!alive()) return unexpected(window_closed());
    if (maximize_when_shown_) {
        maximize_when_shown_ = false;
        ShowWindow(window_, SW_SHOWMAXIMIZED);
    } else if (!IsWindowVisible(window_)) {
        ShowWindow(window_, SW_SHOW);
    }
    view_->set_visible(true);
    return {};
}

expected<void, ports::Error> WebWindow::focus() {
    if (!alive()) return unexpected(window_closed());
    // Allowed when this process has the foreground, or a later launch gave
    // it the right (AllowSetForegroundWindow) before handing over.
    SetForegroundWindow(window_);
    view_->take_focus();
    return {};
}

expected<void, ports::Error> WebWindow::set_title(std::string_view title) {
    if (!alive()) return unexpected(window_closed());
    SetWindowTextW(window_, widen(title).c_str());
    return {};
}

void WebWindow::set_full_screen(bool full) {
    if (!alive() || full == full_screen_.has_value()) return;
    if (full) {
        Restore restore;
        restore.style = GetWindowLongPtrW(window_, GWL_STYLE);
        restore.placement.length = sizeof restore.placement;
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        if (!GetWindowPlacement(window_, &restore.placement) ||
            !GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor)) {
            return;
        }
        // Set before the move: the size it makes is no size of the window's to remember.
        full_screen_ = restore;
        SetWindowLongPtrW(window_, GWL_STYLE,
                          restore.style & ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW));
        const RECT& r = monitor.rcMonitor;
        SetWindowPos(window_, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
        return;
    }
    const Restore restore = *full_screen_;
    SetWindowLongPtrW(window_, GWL_STYLE, restore.style);
    SetWindowPlacement(window_, &restore.placement);
    SetWindowPos(window_, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    full_screen_.reset();
    position_changed();
}

std::optional<std::string> WebWindow::current_url() const {
    if (!alive()) return std::nullopt;
    return view_->current_url();
}

std::optional<ports::Point> WebWindow::outer_position() const {
    if (!alive()) return std::nullopt;
    RECT rect;
    if (!GetWindowRect(window_, &rect)) return std::nullopt;
    return ports::Point{rect.left, rect.top};
}

std::optional<ports::Size> WebWindow::inner_size() const {
    if (!alive()) return std::nullopt;
    RECT client;
    if (!GetClientRect(window_, &client)) return std::nullopt;
    return ports::Size{client.right - client.left, client.bottom - client.top};
}

bool WebWindow::is_maximized() const {
    return alive() && (maximize_when_shown_ || IsZoomed(window_));
}

bool WebWindow::is_minimized() const { return alive() && IsIconic(window_); }

expected<void, ports::Error> WebWindow::set_outer_position(ports::Point position) {
    if (!alive()) return unexpected(window_closed());
    // On a monitor of another DPI the window gets WM_DPICHANGED and rescales;
    // a size set afterwards is kept as given.
    if (!SetWindowPos(window_, nullptr, position.x, position.y, 0, 0,
                      SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) {
        return unexpected(ports::Error("the window could not be moved"));
    }
    return {};
}

expected<void, ports::Error> WebWindow::set_inner_size(ports::Size size) {
    if (!alive()) return unexpected(window_closed());
    const SIZE outer = outer_for(size);
    if (!SetWindowPos(window_, nullptr, 0, 0, outer.cx, outer.cy,
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE)) {
        return unexpected(ports::Error("the window could not be resized"));
    }
    return {};
}

expected<void, ports::Error> WebWindow::maximize() {
    if (!alive()) return unexpected(window_closed());
    if (IsWindowVisible(window_)) {
        ShowWindow(window_, SW_MAXIMIZE);
    } else {
        maximize_when_shown_ = true;
    }
    return {};
}

expected<void, ports::Error> WebWindow::show_notice(std::string_view title,
                                                    std::string_view message) {
    if (!alive()) return unexpected(window_closed());
    return view_->show_notice(title, message);
}

void WebWindow::close() {
    if (!alive()) return;
    report({ports::WindowEventKind::close_requested, {}, {}, false});
    if (window_) DestroyWindow(window_);  // may delete `this` (WM_NCDESTROY)
}

void WebWindow::report(const ports::WindowEvent& event) {
    if (!hooks_.on_window_event) return;
    try {
        hooks_.on_window_event(*this, event);
    } catch (...) {
        // Nothing throws out of a window procedure.
    }
}

// Reported in the order the core reads them: the state first, so that a move
// or resize that comes with maximizing or minimizing is already seen as one.
// A hidden window reports nothing: it is still being placed, and showing it
// reports where it ended up.
void WebWindow::position_changed() {
    const bool minimized = IsIconic(window_) != FALSE;
    if (view_) {
        RECT client{};
        GetClientRect(window_, &client);
        view_->set_bounds(client);
        if (minimized != minimized_) view_->set_visible(!minimized);
    }
    if (!IsWindowVisible(window_)) return;
    // Full screen is the page's, for a while: not where the window is.
    if (full_screen_) return;
    const bool maximized = IsZoomed(window_) != FALSE;
    if (maximized != maximized_) {
        maximized_ = maximized;
        report({ports::WindowEventKind::maximized_changed, {}, {}, maximized});
    }
    if (minimized != minimized_) {
        minimized_ = minimized;
        report({ports::WindowEventKind::minimized_changed, {}, {}, minimized});
    }
    if (minimized) return;  // parked off screen at (-32000, -32000), size 0
    if (auto position = outer_position(); position && position != last_position_) {
        last_position_ = position;
        report({ports::WindowEventKind::moved, *position, {}, false});
    }
    if (auto size = inner_size(); size && size != last_size_) {
        last_size_ = size;
        report({ports::WindowEventKind::resized, {}, *size, false});
    }
}

LRESULT WebWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_WINDOWPOSCHANGED:
            // Handled here instead of WM_MOVE and WM_SIZE, which would come
            // one by one, before the state they belong to is known.
            position_changed();
            return 0;
        case WM_GETMINMAXINFO: {
            if (options_.min_width > 0 && options_.min_height > 0) {
                const UINT dpi = window_dpi(window_);
                const SIZE least =
                    outer_for({scaled(options_.min_width, dpi), scaled(options_.min_height, dpi)});
                auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
                info->ptMinTrackSize = {least.cx, least.cy};
            }
            return 0;
        }
        case WM_DPICHANGED: {
            // Per-monitor v2: keep the same logical size on the new monitor,
            // at the place the system suggests.
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SETFOCUS:
            if (view_) view_->take_focus();
            return 0;
        case WM_CLOSE:
            // The close box, Alt+F4, or `taskkill` without /F.
            close();
            return 0;
        case WM_QUERYENDSESSION:
            return TRUE;  // nothing to ask the user: the launcher ends normally
        case WM_ENDSESSION:
            // The system may end the process as soon as this returns, so the
            // whole normal exit happens before.
            if (wparam) application_.end_session();
            return 0;
        case WM_DESTROY:
            view_.reset();
            return 0;
        default:
            return DefWindowProcW(window_, message, wparam, lparam);
    }
}

bool WebWindow::register_class() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    // The program's icon (resource 1), large and small.
    wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(1));
    wc.hIconSm = static_cast<HICON>(LoadImageW(wc.hInstance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    wc.lpszClassName = window_class;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

LRESULT CALLBACK WebWindow::procedure(HWND window, UINT message, WPARAM wparam,
                                      LPARAM lparam) noexcept {
    if (message == WM_NCCREATE) {
        auto* self =
            static_cast<WebWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        self->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        return DefWindowProcW(window, message, wparam, lparam);
    }
    auto* self = reinterpret_cast<WebWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return DefWindowProcW(window, message, wparam, lparam);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        self->window_ = nullptr;
        self->view_.reset();
        const std::string label = self->options_.label;
        try {
            self->application_.window_destroyed(label);  // may delete `self`
        } catch (...) {
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }
    try {
        return self->handle(message, wparam, lparam);
    } catch (...) {
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace orrimba::platform::win32

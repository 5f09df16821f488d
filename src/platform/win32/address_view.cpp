#include "platform/win32/address_view.hpp"

#include "platform/win32/unique_handle.hpp"
#include "platform/win32/wide.hpp"
#include "url/url.hpp"

namespace orrimba::platform::win32 {

namespace {

constexpr wchar_t view_class[] = L"com.orrimba.launcher-view";

class AddressView final : public WebViewHost {
public:
    AddressView(const WebViewSite& site, HWND view)
        : hooks_(site.hooks), window_(site.window), view_(view) {
        SetWindowLongPtrW(view_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        current_ = site.options.first_url;
        show_text(current_);
    }
    ~AddressView() override {
        if (view_) SetWindowLongPtrW(view_.get(), GWLP_USERDATA, 0);
    }

    expected<void, ports::Error> navigate(std::string_view address) override {
        auto target = url::parse(address);
        if (!target) return unexpected(ports::Error("not a URL: ") + std::string(address));
        // As an engine does: a refused navigation leaves the page as it is.
        // The launcher's own navigations: as the user's.
        const auto decision = hooks_.decide_navigation
                                  ? hooks_.decide_navigation(window_, *target, true)
                                  : ports::NavigationDecision::cancel;
        if (decision == ports::NavigationDecision::perform) {
            current_ = target->href();
            show_text(current_);
        }
        return {};
    }

    std::optional<std::string> current_url() const override { return current_; }

    expected<void, ports::Error> show_notice(std::string_view title,
                                             std::string_view message) override {
        current_ = "about:blank";
        show_text(std::string(title) + "\r\n\r\n" + std::string(message));
        return {};
    }

    void set_bounds(const RECT& client) override {
        MoveWindow(view_.get(), client.left, client.top, client.right - client.left,
                   client.bottom - client.top, TRUE);
    }
    void set_visible(bool visible) override {
        ShowWindow(view_.get(), visible ? SW_SHOW : SW_HIDE);
    }
    void take_focus() override { SetFocus(view_.get()); }

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam,
                                      LPARAM lparam) noexcept {
        if (message == WM_PAINT) {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            auto* self = reinterpret_cast<AddressView*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            if (self) {
                RECT area;
                GetClientRect(window, &area);
                FillRect(dc, &area, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
                InflateRect(&area, -16, -16);
                SetBkMode(dc, TRANSPARENT);
                DrawTextW(dc, self->text_.c_str(), static_cast<int>(self->text_.size()), &area,
                          DT_LEFT | DT_TOP | DT_WORDBREAK | DT_NOPREFIX);
            }
            EndPaint(window, &paint);
            return 0;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

private:
    void show_text(const std::string& text) {
        text_ = widen(text);
        InvalidateRect(view_.get(), nullptr, TRUE);
    }

    const ports::WebViewHooks& hooks_;
    ports::Window& window_;
    UniqueWindow view_;
    std::string current_;
    std::wstring text_;
};

bool register_view_class() {
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = AddressView::procedure;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = view_class;
        return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

}  // namespace

expected<std::unique_ptr<WebViewHost>, ports::Error> make_address_view(const WebViewSite& site) {
    if (!register_view_class())
        return unexpected(ports::Error("the view's window class is missing"));
    RECT client{};
    GetClientRect(site.parent, &client);
    HWND view =
        CreateWindowExW(0, view_class, L"", WS_CHILD | WS_VISIBLE, 0, 0, client.right,
                        client.bottom, site.parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!view) return unexpected(ports::Error("the view could not be created"));
    return std::unique_ptr<WebViewHost>(std::make_unique<AddressView>(site, view));
}

}  // namespace orrimba::platform::win32

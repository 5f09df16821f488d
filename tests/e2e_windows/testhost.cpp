// orrimba_testhost.exe: the Windows launcher exactly as orrimba.exe runs it,
// with a stand-in view that logs what the launcher asks of its windows, for
// the end-to-end tests under wine. Never shipped.
//
// Log: one JSON object per line, to the file named by ORRIMBA_TESTHOST_LOG:
//   {"event":"built","label","first_url"}            a window was built
//   {"event":"navigate","label","url","current"}     a navigation was asked for
//   {"event":"shown","label","x","y","width","height","maximized"}
//   {"event":"focus","label"}
//   {"event":"forwarded","working_directory","arguments"}   after it was handled
//   {"event":"answer","request","answer"}            a page call's answer
//   {"event":"engine_starting"}, {"event":"engine_started"}
//                                  around a stand-in engine start that pumps the
//                                  thread's messages for ORRIMBA_TESTHOST_ENGINE_START_MS
//                                  (as WebView2's start does); only when that is set
//
// A page call as a shop page in the main window makes it: WM_COPYDATA with
// dwData `page_call_code` and the request text, sent to the message-only
// window of class `page_call_class` (testtool.exe call ...).
#include <windows.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/win32/address_view.hpp"
#include "platform/win32/application.hpp"
#include "platform/win32/launcher_process.hpp"
#include "platform/win32/unique_handle.hpp"
#include "platform/win32/wide.hpp"
#include "testhost_protocol.hpp"

namespace {

using namespace orrimba::ports;
using namespace orrimba::platform::win32;
using Json = nlohmann::ordered_json;
using orrimba::expected;
using orrimba::unexpected;

class Log {
public:
    Log() {
        wchar_t path[MAX_PATH];
        const DWORD n = GetEnvironmentVariableW(L"ORRIMBA_TESTHOST_LOG", path, MAX_PATH);
        if (n == 0 || n >= MAX_PATH) return;
        file_.reset(CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    void write(const Json& record) {
        if (!valid_handle(file_)) return;
        const std::string line = record.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
        std::lock_guard lock(mutex_);
        DWORD written = 0;
        WriteFile(file_.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }

private:
    UniqueHandle file_;
    std::mutex mutex_;
};

Log& log() {
    static Log* const instance = new Log;  // workers may log while the process ends
    return *instance;
}

class LoggingView final : public WebViewHost {
public:
    LoggingView(const WebViewSite& site, std::unique_ptr<WebViewHost> inner)
        : parent_(site.parent), label_(site.options.label), inner_(std::move(inner)) {
        log().write({{"event", "built"}, {"label", label_}, {"first_url", site.options.first_url}});
    }
    expected<void, Error> navigate(std::string_view url) override {
        auto result = inner_->navigate(url);
        log().write({{"event", "navigate"},
                     {"label", label_},
                     {"url", std::string(url)},
                     {"current", inner_->current_url().value_or("")}});
        return result;
    }
    std::optional<std::string> current_url() const override { return inner_->current_url(); }
    expected<void, Error> show_notice(std::string_view title, std::string_view message) override {
        return inner_->show_notice(title, message);
    }
    void set_bounds(const RECT& client) override { inner_->set_bounds(client); }
    void set_visible(bool visible) override {
        inner_->set_visible(visible);
        if (!visible) return;
        RECT outer{};
        RECT client{};
        GetWindowRect(parent_, &outer);
        GetClientRect(parent_, &client);
        log().write({{"event", "shown"},
                     {"label", label_},
                     {"x", outer.left},
                     {"y", outer.top},
                     {"width", client.right},
                     {"height", client.bottom},
                     {"maximized", IsZoomed(parent_) != FALSE}});
    }
    void take_focus() override {
        inner_->take_focus();
        log().write({{"event", "focus"}, {"label", label_}});
    }

private:
    HWND parent_;
    std::string label_;
    std::unique_ptr<WebViewHost> inner_;
};

expected<std::unique_ptr<WebViewHost>, Error> make_logging_view(const WebViewSite& site) {
    auto inner = make_address_view(site);
    if (!inner) return unexpected(inner.error());
    return std::unique_ptr<WebViewHost>(std::make_unique<LoggingView>(site, std::move(*inner)));
}

Application* the_application = nullptr;

void deliver_page_call(std::string request) {
    auto main = the_application->find_window("main");
    if (!main) {
        log().write({{"event", "answer"}, {"request", request}, {"answer", nullptr}});
        return;
    }
    the_application->deliver_page_call(
        {request, main, [request](std::string answer) {
             log().write({{"event", "answer"}, {"request", request}, {"answer", answer}});
         }});
}

LRESULT CALLBACK page_call_procedure(HWND window, UINT message, WPARAM wparam,
                                     LPARAM lparam) noexcept {
    if (message == WM_COPYDATA) {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        if (data->dwData != testhost::page_call_code || !the_application) return FALSE;
        try {
            deliver_page_call(std::string(static_cast<const char*>(data->lpData), data->cbData));
        } catch (...) {
            return FALSE;
        }
        return TRUE;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void open_page_call_window(Application& application) {
    the_application = &application;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = page_call_procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = testhost::page_call_class;
    RegisterClassExW(&wc);
    // Lives as long as the process.
    CreateWindowExW(0, testhost::page_call_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                    wc.hInstance, nullptr);
}

// WebView2's environment and controller are made asynchronously, and the
// launcher pumps the thread's messages until they are (platform/webview2/engine.cpp):
// a forwarded launch can arrive in that time.
expected<void, Error> slow_engine_start(DWORD milliseconds) {
    log().write({{"event", "engine_starting"}});
    const ULONGLONG deadline = GetTickCount64() + milliseconds;
    for (ULONGLONG now = GetTickCount64(); now < deadline; now = GetTickCount64()) {
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(deadline - now), QS_ALLINPUT,
                                    MWMO_INPUTAVAILABLE);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(message.wParam));  // for the main loop
                return {};
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    log().write({{"event", "engine_started"}});
    return {};
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    ProcessParts parts;
    wchar_t start_ms[16];
    const DWORD n = GetEnvironmentVariableW(L"ORRIMBA_TESTHOST_ENGINE_START_MS", start_ms, 16);
    if (n > 0 && n < 16) {
        const DWORD milliseconds = static_cast<DWORD>(wcstoul(start_ms, nullptr, 10));
        parts.start_web_views = [milliseconds](const RuntimeOptions&) {
            return slow_engine_start(milliseconds);
        };
    }
    parts.make_view = make_logging_view;
    parts.with_application = open_page_call_window;
    parts.after_forwarded_launch = [](const orrimba::instance::ForwardedLaunch& launch) {
        log().write({{"event", "forwarded"},
                     {"working_directory", launch.working_directory},
                     {"arguments", launch.arguments}});
    };
    return run_launcher_process(std::move(parts));
}

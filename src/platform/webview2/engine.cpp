#include "platform/webview2/engine.hpp"

#include <cstdio>
#include <filesystem>
#include <utility>

#include "platform/webview2/options.hpp"
#include "platform/webview2/web_view.hpp"
#include "platform/win32/error_text.hpp"
#include "platform/win32/services.hpp"
#include "platform/win32/wide.hpp"

namespace orrimba::platform::webview2 {

namespace {

using AvailableVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

// How long the first environment may take: the runtime starts its browser
// process, which on a slow disk takes seconds, never minutes.
constexpr DWORD environment_timeout_ms = 120'000;

StartFailure failed(std::string text, HRESULT code) {
    char number[16];
    std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(code));
    return {StartFailure::Kind::failed, std::move(text) + " (" + number + ")"};
}

// What the runtime answers when none is installed; wine answers the same.
bool means_runtime_missing(HRESULT code) {
    return code == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
           code == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

std::filesystem::path program_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return std::filesystem::path(path).parent_path();
}

// Runs the thread's messages until `done` or the deadline; false on the
// deadline or when the loop was asked to end (the request is kept for the
// outer loop).
bool pump_until(const bool& done, DWORD timeout_ms) {
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    while (!done) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return false;
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(deadline - now), QS_ALLINPUT,
                                    MWMO_INPUTAVAILABLE);
        MSG message;
        while (!done && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(message.wParam));
                return false;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return true;
}

}  // namespace

std::function<void(HRESULT, ICoreWebView2Environment*)> complete_into(
    std::shared_ptr<EnvironmentResult> result) {
    return [result = std::move(result)](HRESULT code, ICoreWebView2Environment* created) {
        result->code = code;
        if (SUCCEEDED(code) && created) {
            result->environment = ComPtr<ICoreWebView2Environment>::share(created);
        }
        result->done = true;
    };
}

expected<std::shared_ptr<Engine>, StartFailure> Engine::start(std::string_view identifier) {
    std::shared_ptr<Engine> engine(new Engine());
    // By its full path beside the program: never one found on the search path.
    const auto loader_path = program_folder() / L"WebView2Loader.dll";
    engine->loader_ = LoadLibraryW(loader_path.c_str());
    if (!engine->loader_) {
        return unexpected(StartFailure{
            StartFailure::Kind::failed,
            "WebView2Loader.dll could not be loaded: " + win32::error_text(GetLastError())});
    }
    engine->create_ = reinterpret_cast<CreateEnvironment>(reinterpret_cast<void*>(
        GetProcAddress(engine->loader_, "CreateCoreWebView2EnvironmentWithOptions")));
    auto available = reinterpret_cast<AvailableVersion>(reinterpret_cast<void*>(
        GetProcAddress(engine->loader_, "GetAvailableCoreWebView2BrowserVersionString")));
    if (!engine->create_ || !available) {
        return unexpected(
            StartFailure{StartFailure::Kind::failed, "WebView2Loader.dll lacks its functions"});
    }

    LPWSTR version = nullptr;
    const HRESULT found = available(nullptr, &version);
    CoString owned(version);
    if (means_runtime_missing(found) || (SUCCEEDED(found) && !version)) {
        return unexpected(StartFailure{StartFailure::Kind::runtime_missing,
                                       "the WebView2 runtime is not installed"});
    }
    if (FAILED(found)) return unexpected(failed("the WebView2 runtime could not be found", found));
    engine->runtime_version_ = win32::narrow(version);

    auto folder = win32::local_app_folder(identifier);
    if (!folder) {
        return unexpected(StartFailure{StartFailure::Kind::failed,
                                       "no folder for the web view's data: " + folder.error()});
    }
    engine->user_data_ = folder->wstring();

    auto waited = std::make_shared<EnvironmentResult>();
    const HRESULT started = engine->create_environment(complete_into(waited));
    HRESULT result = waited->code;
    // It can fail at once or in its handler: both end here.
    if (FAILED(started)) {
        result = started;
    } else if (!pump_until(waited->done, environment_timeout_ms)) {
        return unexpected(StartFailure{StartFailure::Kind::failed,
                                       "the WebView2 environment did not start in time"});
    } else {
        result = waited->code;
        engine->environment_ = waited->environment;
    }
    if (means_runtime_missing(result)) {
        return unexpected(StartFailure{StartFailure::Kind::runtime_missing,
                                       "the WebView2 runtime is not installed"});
    }
    if (FAILED(result) || !engine->environment_) {
        return unexpected(failed("the WebView2 environment could not be created", result));
    }
    return engine;
}

HRESULT Engine::create_environment(std::function<void(HRESULT, ICoreWebView2Environment*)> done) {
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [done = std::move(done)](HRESULT code, ICoreWebView2Environment* created) {
            done(code, created);
            return S_OK;
        });
    // Every environment on this folder with the same options.
    auto options = make_environment_options();
    return create_(nullptr, user_data_.c_str(), options.get(), handler.get());
}

void Engine::browser_process_ended() { environment_ = nullptr; }

void Engine::with_environment(std::function<void(ICoreWebView2Environment*)> ready) {
    if (environment_) {
        ready(environment_.get());
        return;
    }
    waiting_.push_back(std::move(ready));
    if (renewing_) return;
    renewing_ = true;
    const HRESULT started = create_environment(
        [self = weak_from_this()](HRESULT code, ICoreWebView2Environment* created) {
            auto engine = self.lock();
            if (!engine) return;
            engine->renewing_ = false;
            if (SUCCEEDED(code) && created) {
                engine->environment_ = ComPtr<ICoreWebView2Environment>::share(created);
            }
            auto waiting = std::exchange(engine->waiting_, {});
            for (auto& callback : waiting) callback(engine->environment_.get());
        });
    if (FAILED(started)) {
        renewing_ = false;
        auto waiting = std::exchange(waiting_, {});
        for (auto& callback : waiting) callback(nullptr);
    }
}

expected<std::unique_ptr<win32::WebViewHost>, ports::Error> Engine::make_view(
    const win32::WebViewSite& site) {
    return make_web_view(shared_from_this(), site);
}

}  // namespace orrimba::platform::webview2

// The WebView2 engine of the process: WebView2Loader.dll (loaded at run
// time, beside the program), the installed runtime, and the one environment
// every window's view is created in.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/webview2/com.hpp"
#include "platform/win32/web_view_host.hpp"

namespace orrimba::platform::webview2 {

struct StartFailure {
    enum class Kind {
        runtime_missing,  // no WebView2 runtime on this machine
        failed,           // anything else
    };
    Kind kind = Kind::failed;
    std::string text;
};

// What the first environment's completion leaves for Engine::start. The
// completion holds it too: it may come after start has stopped waiting.
struct EnvironmentResult {
    bool done = false;
    HRESULT code = E_FAIL;
    ComPtr<ICoreWebView2Environment> environment;
};

// The completion that fills `result`, and nothing else.
std::function<void(HRESULT, ICoreWebView2Environment*)> complete_into(
    std::shared_ptr<EnvironmentResult> result);

class Engine : public std::enable_shared_from_this<Engine> {
public:
    // Loads the loader, finds the runtime and creates the environment with
    // its user data in LocalAppData\<identifier>, waiting for it in a message
    // loop of its own. Main thread, in a single-threaded apartment.
    static expected<std::shared_ptr<Engine>, StartFailure> start(std::string_view identifier);

    // The installed runtime's version text, e.g. "144.0.3719.77".
    const std::string& runtime_version() const { return runtime_version_; }

    // A view for a window; its controller follows asynchronously.
    expected<std::unique_ptr<win32::WebViewHost>, ports::Error> make_view(
        const win32::WebViewSite& site);

    // The environment for a new controller; after the browser process
    // ended, a new one is made first. `ready` gets null when none can be.
    void with_environment(std::function<void(ICoreWebView2Environment*)> ready);
    // The browser process of the current environment has ended.
    void browser_process_ended();

private:
    using CreateEnvironment =
        HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
    Engine() = default;
    HRESULT create_environment(std::function<void(HRESULT, ICoreWebView2Environment*)> done);

    HMODULE loader_ = nullptr;  // kept loaded for the life of the process
    CreateEnvironment create_ = nullptr;
    std::wstring user_data_;
    std::string runtime_version_;
    ComPtr<ICoreWebView2Environment> environment_;
    bool renewing_ = false;
    std::vector<std::function<void(ICoreWebView2Environment*)>> waiting_;
};

}  // namespace orrimba::platform::webview2

// Process entry on Windows (a GUI-subsystem program). The single-instance
// guard runs first: a later launch hands its command line to the running
// instance and ends before any window or web-view work. `--version` and
// `--help` are answered before even the guard.
#include <windows.h>

#include <memory>

#include "platform/webview2/engine.hpp"
#include "platform/webview2/runtime_missing.hpp"
#include "platform/win32/launcher_process.hpp"
#include "util/fatal.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // Before anything is loaded by name: system DLLs (comctl32, and the delay-loaded ones) only
    // from System32, never from the program's or the current folder, where a download may sit
    // beside it. WebView2Loader.dll is loaded by its full path.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    namespace webview2 = orrimba::platform::webview2;
    namespace win32 = orrimba::platform::win32;
    using orrimba::ports::Error;
    using orrimba::ports::RuntimeOptions;
    // One WebView2 engine for the process, started when the application is
    // built (after the guard), and every window's view made in it.
    static std::shared_ptr<webview2::Engine> engine;
    win32::ProcessParts parts;
    parts.start_web_views = [](const RuntimeOptions& options) -> orrimba::expected<void, Error> {
        auto started = webview2::Engine::start(options.identifier);
        if (!started) {
            if (started.error().kind == webview2::StartFailure::Kind::runtime_missing) {
                // Instead of a double-click that does nothing: say what is
                // missing and where it comes from, then end. Nothing of the
                // launcher has run yet, so there is nothing to save.
                webview2::offer_runtime_download();
                orrimba::util::end_process_now(1);
            }
            return orrimba::unexpected(started.error().text);
        }
        engine = std::move(*started);
        return {};
    };
    parts.web_runtime_version = []() -> std::optional<std::string> {
        if (!engine) return std::nullopt;
        return engine->runtime_version();
    };
    parts.make_view = [](const win32::WebViewSite& site)
        -> orrimba::expected<std::unique_ptr<win32::WebViewHost>, Error> {
        if (!engine) return orrimba::unexpected(Error("the web view engine has not started"));
        return engine->make_view(site);
    };
    return win32::run_launcher_process(std::move(parts));
}

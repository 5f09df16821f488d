// The Windows launcher process from its first instruction: --version and
// --help, the single-instance guard, then the application and the start-up
// routine. The launcher and its test host run this same path and differ
// only in the parts below.
#pragma once

#include <functional>

#include "instance/launch_message.hpp"
#include "platform/win32/web_view_host.hpp"

namespace orrimba::platform::win32 {

class Application;

struct ProcessParts {
    // Fills every window with its web view.
    WebViewFactory make_view;
    // Optional: starts the web-view engine and tells its version (see WebViewEngine).
    std::function<expected<void, ports::Error>(const ports::RuntimeOptions& options)>
        start_web_views;
    std::function<std::optional<std::string>()> web_runtime_version;
    // Optional: sees the application before its event loop runs (main thread).
    std::function<void(Application&)> with_application;
    // Optional: sees each forwarded launch after the launcher has handled it (main thread).
    std::function<void(const instance::ForwardedLaunch&)> after_forwarded_launch;
};

// Returns only for --version, --help and a launch handed to the running
// instance; otherwise the process ends when the launcher does.
int run_launcher_process(ProcessParts parts);

}  // namespace orrimba::platform::win32

// The environment options every web view of the process is created with:
// the launcher's own scheme for the built-in offline page, and nothing else
// changed from the engine's defaults (no extra browser arguments).
#pragma once

#include "platform/webview2/com.hpp"

namespace orrimba::platform::webview2 {

// Options for CreateCoreWebView2EnvironmentWithOptions: the built-in page's
// scheme registered as secure, with an authority, and reachable from no
// other origin.
ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options();

}  // namespace orrimba::platform::webview2

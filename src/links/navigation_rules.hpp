// The navigation policy's verdict for one top-level navigation, without any
// of its effects: what decide_navigation does, as a pure function. The web
// process's navigation guard uses it to know which navigations to stop.
#pragma once

#include "platform/shell.hpp"

namespace orrimba::url {
struct Url;
}

namespace orrimba::links {

enum class NavigationVerdict {
    perform,       // show it in the window
    sign_in,       // cancel; start a browser sign-in (main window, throttled)
    open_browser,  // cancel; hand the URL to the system browser
    cancel,        // cancel; nothing else
};

NavigationVerdict navigation_verdict(platform::WindowKind kind, const url::Url& target);

}  // namespace orrimba::links

// Whether the main thread is inside a web engine's event handler. The page's
// script waits until the handler returns, and a nested message loop there
// (ShellExecuteEx waiting for its DDE, a modal dialog) is not supported: what
// needs one runs from a posted task instead.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "ports/desktop.hpp"
#include "util/expected.hpp"

namespace orrimba::platform::win32 {

class EngineHandlerScope {
public:
    EngineHandlerScope() { ++depth(); }
    ~EngineHandlerScope() { --depth(); }
    EngineHandlerScope(const EngineHandlerScope&) = delete;
    EngineHandlerScope& operator=(const EngineHandlerScope&) = delete;

    static bool active() { return depth() > 0; }

private:
    static int& depth() {
        thread_local int inside = 0;
        return inside;
    }
};

using Opener = std::function<expected<void, std::string>(std::string_view)>;

// `open(target)` now; inside an engine's handler, from a task handed to
// `post` instead, after `check(target)` has accepted it. A later failure can
// then only be logged.
inline expected<void, std::string> open_outside_engine_handlers(
    std::string_view target, const Opener& check, const Opener& open,
    const std::function<void(ports::Task)>& post) {
    if (!EngineHandlerScope::active()) return open(target);
    if (auto valid = check(target); !valid) return valid;
    post([open, text = std::string(target)] {
        if (auto opened = open(text); !opened) {
            std::fprintf(stderr, "%s could not be opened: %s\n", text.c_str(),
                         opened.error().c_str());
        }
    });
    return {};
}

}  // namespace orrimba::platform::win32

// Whether the main thread is inside a web engine's event handler. The page's
// script waits until the handler returns, and a nested message loop there
// (ShellExecuteEx waiting for its DDE, a modal dialog) is not supported: what
// needs one runs from a posted task instead.
#pragma once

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

}  // namespace orrimba::platform::win32

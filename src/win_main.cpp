// Process entry on Windows (a GUI-subsystem program). The single-instance
// guard runs first: a later launch hands its command line to the running
// instance and ends before any window or web-view work. `--version` and
// `--help` are answered before even the guard.
#include <windows.h>

#include "platform/win32/address_view.hpp"
#include "platform/win32/launcher_process.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    using namespace orrimba::platform::win32;
    ProcessParts parts;
    // Until the web view arrives, each window shows the address it would load.
    parts.make_view = make_address_view;
    return run_launcher_process(std::move(parts));
}

// Stands in for the launcher in the end-to-end tests of the single-instance
// guard: takes the guard exactly as the launcher's process entry does, and as
// the first instance writes each forwarded launch it receives as one JSON line
// (working directory, arguments) to the file named by ORRIMBA_GUARD_LOG.
//
// The command line is what is being forwarded, so the host takes its settings
// from the environment:
//   ORRIMBA_GUARD_LOG   the JSON-lines file (appended to)
//   ORRIMBA_GUARD_QUIT  a file whose appearance ends the first instance
//   ORRIMBA_GUARD_DECOY when set, a decoy instead (run as a copy of another
//                       name): no guard, only a window of the guard's class
//                       and title that logs every WM_COPYDATA it gets and
//                       takes it; prints "decoy"
//
// Prints one line: "first_instance" once the first instance receives
// launches, or "handed_off <result>" for a later launch (exit status 0 either
// way, as the launcher); "ended" when the first instance ends on request.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "instance/launch_message.hpp"
#include "platform/win32/single_instance.hpp"
#include "platform/win32/unique_handle.hpp"
#include "platform/win32/wide.hpp"
#include "util/json_string.hpp"

namespace {

using namespace orrimba;
using namespace orrimba::platform::win32;

std::wstring environment(const wchar_t* name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
    value.resize(length < size ? length : 0);
    return value;
}

std::string json_line(const instance::ForwardedLaunch& launch) {
    std::string line = "{\"working_directory\": ";
    orrimba::util::append_json_string(line, launch.working_directory);
    line += ", \"arguments\": [";
    for (std::size_t i = 0; i < launch.arguments.size(); ++i) {
        if (i > 0) line += ", ";
        orrimba::util::append_json_string(line, launch.arguments[i]);
    }
    line += "]}\n";
    return line;
}

// One write per line, appended, so that a reader never sees half a launch.
bool append_line(const std::wstring& path, const std::string& line) {
    const UniqueHandle file{CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (!valid_handle(file)) return false;
    DWORD written = 0;
    return WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
           written == line.size();
}

const char* result_name(HandOffResult result) {
    switch (result) {
        case HandOffResult::delivered:
            return "delivered";
        case HandOffResult::timed_out:
            return "timed_out";
        case HandOffResult::no_instance:
            return "no_instance";
        case HandOffResult::dropped:
            return "dropped";
    }
    return "unknown";
}

std::wstring decoy_log;

LRESULT CALLBACK decoy_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_COPYDATA && lparam != 0) {
        const auto& data = *reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        std::string line = "{\"dwData\": " + std::to_string(data.dwData) + "}\n";
        append_line(decoy_log, line);
        return TRUE;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

bool pump_until_quit(const std::wstring& quit) {
    while (GetFileAttributesW(quit.c_str()) == INVALID_FILE_ATTRIBUTES) {
        MsgWaitForMultipleObjectsEx(0, nullptr, 50, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) return false;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return true;
}

// Another program's window with the guard's class and title, made after the
// first instance: what a later launch must pass over.
int run_decoy(const std::wstring& log, const std::wstring& quit) {
    decoy_log = log;
    const auto names = instance_names(config::identifier);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = decoy_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = names.window_class.c_str();
    if (RegisterClassExW(&window_class) == 0) return 2;
    HWND window =
        CreateWindowExW(WS_EX_TOOLWINDOW, names.window_class.c_str(), names.window_title.c_str(),
                        WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) return 2;
    std::printf("decoy\n");
    std::fflush(stdout);
    pump_until_quit(quit);
    DestroyWindow(window);
    std::printf("ended\n");
    return 0;
}

}  // namespace

int wmain() {
    if (!environment(L"ORRIMBA_GUARD_DECOY").empty()) {
        return run_decoy(environment(L"ORRIMBA_GUARD_LOG"), environment(L"ORRIMBA_GUARD_QUIT"));
    }

    auto outcome = acquire_or_hand_off(config::identifier, command_line_arguments(),
                                       current_working_directory());
    if (outcome.role == LaunchRole::handed_off) {
        std::printf("handed_off %s\n", result_name(outcome.hand_off));
        return 0;
    }

    const auto log = environment(L"ORRIMBA_GUARD_LOG");
    const auto quit = environment(L"ORRIMBA_GUARD_QUIT");
    if (log.empty() || quit.empty() || !outcome.guard) {
        std::fprintf(stderr, "guard_host: %s\n",
                     outcome.guard ? "set ORRIMBA_GUARD_LOG and ORRIMBA_GUARD_QUIT"
                                   : "no guard: the first instance could not be set up");
        return 2;
    }
    outcome.guard->set_launch_handler([&log](instance::ForwardedLaunch launch) {
        if (!append_line(log, json_line(launch))) std::fprintf(stderr, "guard_host: log failed\n");
    });
    std::printf("first_instance\n");
    std::fflush(stdout);

    // The launcher's main loop in miniature: the guard's window receives
    // launches while this thread pumps.
    if (!pump_until_quit(quit)) return 0;
    outcome.guard.reset();
    std::printf("ended\n");
    return 0;
}

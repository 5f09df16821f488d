// orrimba_testtool.exe: what the end-to-end tests under wine do from the
// Windows side. A console program; never shipped.
//
//   testtool call REQUEST         a page call to the test host's main window
//   testtool end-session TITLE    WM_QUERYENDSESSION, then WM_ENDSESSION, to
//                                 the launcher's window with that title, then
//                                 ends its process at once (status
//                                 `ended_by_session_status`), as the system
//                                 does at logoff
//   testtool geometry TITLE       the launcher's window with that title as Win32
//                                 sees it: {"x","y","width","height","maximized",
//                                 "outer","work_area"} (outer position, inner size,
//                                 the outer and its monitor's work area as [x,y,w,h])
//   testtool browser LOG URL      the fake browser: appends {"url": URL} to LOG
//   testtool press TITLE ID       presses the button ID of the task dialog with
//                                 that title (the update prompt's first button is 100)
//   testtool click TITLE ID       clicks the button ID of the dialog with that
//                                 title (a message box's buttons: IDOK, IDRETRY...)
//   testtool dialog-text TITLE    the texts of the static controls in the dialog
//                                 with that title, one per line (a message box's message)
//
// With ORRIMBA_RECORD_COMMAND_LINE set to a file, any arguments: appends
// {"program", "command_line"} to it and ends with status 0 (the recording
// stand-in for an installer, or for msiexec, in the update tests).
#include <windows.h>
// windows.h first
#include <commctrl.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/win32/unique_handle.hpp"
#include "platform/win32/wide.hpp"
#include "testhost_protocol.hpp"

namespace {

using orrimba::platform::win32::narrow;
using orrimba::platform::win32::UniqueHandle;
using orrimba::platform::win32::valid_handle;

constexpr UINT answer_timeout_ms = 10'000;
// The status a process ended by end-session gets, unless it had ended already.
constexpr UINT ended_by_session_status = 0xE5;

HWND launcher_window(const std::wstring& title) {
    return FindWindowW(L"com.orrimba.launcher-window", title.c_str());
}

int call(const std::wstring& request_text) {
    HWND target = FindWindowExW(HWND_MESSAGE, nullptr, testhost::page_call_class, nullptr);
    if (!target) {
        std::fprintf(stderr, "no test host\n");
        return 2;
    }
    std::string request = narrow(request_text);
    COPYDATASTRUCT data{testhost::page_call_code, static_cast<DWORD>(request.size()),
                        request.data()};
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                             SMTO_ABORTIFHUNG, answer_timeout_ms, &answer) ||
        !answer) {
        std::fprintf(stderr, "the call was not taken\n");
        return 1;
    }
    return 0;
}

int end_session(const std::wstring& title) {
    HWND target = launcher_window(title);
    if (!target) {
        std::fprintf(stderr, "no such window\n");
        return 2;
    }
    // Opened first: the window may be gone by the time WM_ENDSESSION is answered.
    DWORD pid = 0;
    GetWindowThreadProcessId(target, &pid);
    UniqueHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, pid));
    if (!valid_handle(process)) {
        std::fprintf(stderr, "cannot open the launcher's process\n");
        return 1;
    }
    DWORD_PTR may_end = 0;
    if (!SendMessageTimeoutW(target, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG,
                             answer_timeout_ms, &may_end)) {
        std::fprintf(stderr, "no answer to WM_QUERYENDSESSION\n");
        return 1;
    }
    std::printf("query %s\n", may_end ? "yes" : "no");
    if (!may_end) {
        return 1;
    }
    DWORD_PTR ignored = 0;
    if (!SendMessageTimeoutW(target, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG,
                             answer_timeout_ms, &ignored)) {
        std::fprintf(stderr, "no answer to WM_ENDSESSION\n");
        return 1;
    }
    // What the launcher did not do before answering is lost, as on Windows.
    TerminateProcess(process.get(), ended_by_session_status);
    std::printf("ended\n");
    return 0;
}

int geometry(const std::wstring& title) {
    HWND target = launcher_window(title);
    RECT outer{};
    RECT client{};
    if (!target || !GetWindowRect(target, &outer) || !GetClientRect(target, &client)) {
        std::fprintf(stderr, "no such window\n");
        return 2;
    }
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!GetMonitorInfoW(MonitorFromWindow(target, MONITOR_DEFAULTTONEAREST), &monitor)) {
        std::fprintf(stderr, "no monitor\n");
        return 2;
    }
    const RECT& work = monitor.rcWork;
    const nlohmann::json record{
        {"x", outer.left},
        {"y", outer.top},
        {"width", client.right},
        {"height", client.bottom},
        {"maximized", IsZoomed(target) != FALSE},
        {"outer", {outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top}},
        {"work_area", {work.left, work.top, work.right - work.left, work.bottom - work.top}}};
    std::printf("%s\n", record.dump().c_str());
    return 0;
}

// Appends one JSON object as a line to `log`, as the tests read it.
int append_record(const std::wstring& log, const nlohmann::json& record) {
    const std::string line = record.dump() + "\n";
    UniqueHandle file(CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!valid_handle(file)) return 1;
    DWORD written = 0;
    return WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr)
               ? 0
               : 1;
}

int record_url(const std::wstring& log, const std::wstring& url) {
    return append_record(log, {{"url", narrow(url)}});
}

int press(const std::wstring& title, const std::wstring& id_text) {
    HWND dialog = FindWindowW(L"#32770", title.c_str());
    if (!dialog) {
        std::fprintf(stderr, "no such dialog\n");
        return 2;
    }
    const int id = _wtoi(id_text.c_str());
    DWORD_PTR ignored = 0;
    if (!SendMessageTimeoutW(dialog, TDM_CLICK_BUTTON, static_cast<WPARAM>(id), 0, SMTO_ABORTIFHUNG,
                             answer_timeout_ms, &ignored)) {
        std::fprintf(stderr, "the dialog did not answer\n");
        return 1;
    }
    return 0;
}

// What a mouse click on the button tells its dialog.
int click(const std::wstring& title, const std::wstring& id_text) {
    HWND dialog = FindWindowW(L"#32770", title.c_str());
    const int id = _wtoi(id_text.c_str());
    HWND button = dialog ? GetDlgItem(dialog, id) : nullptr;
    if (!button) {
        std::fprintf(stderr, "no such dialog or button\n");
        return 2;
    }
    DWORD_PTR ignored = 0;
    if (!SendMessageTimeoutW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                             reinterpret_cast<LPARAM>(button), SMTO_ABORTIFHUNG, answer_timeout_ms,
                             &ignored)) {
        std::fprintf(stderr, "the dialog did not answer\n");
        return 1;
    }
    return 0;
}

BOOL CALLBACK print_static_text(HWND child, LPARAM) noexcept {
    wchar_t class_name[16] = {};
    GetClassNameW(child, class_name, 16);
    if (lstrcmpiW(class_name, L"Static") != 0) return TRUE;
    try {
        std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(child)) + 1, L'\0');
        text.resize(static_cast<std::size_t>(
            GetWindowTextW(child, text.data(), static_cast<int>(text.size()))));
        if (!text.empty()) std::printf("%s\n", narrow(text).c_str());
    } catch (...) {
        return FALSE;  // nothing may leave a callback of the system's
    }
    return TRUE;
}

int dialog_text(const std::wstring& title) {
    HWND dialog = FindWindowW(L"#32770", title.c_str());
    if (!dialog) {
        std::fprintf(stderr, "no such dialog\n");
        return 2;
    }
    EnumChildWindows(dialog, print_static_text, 0);
    return 0;
}

std::wstring environment_variable(const wchar_t* name) {
    std::wstring value(MAX_PATH, L'\0');
    DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (n >= value.size()) {
        value.resize(n);
        n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    }
    value.resize(n < value.size() ? n : 0);
    return value;
}

int record_command_line(const std::wstring& log) {
    std::wstring program(32768, L'\0');
    program.resize(GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size())));
    return append_record(
        log, {{"program", narrow(program)}, {"command_line", narrow(GetCommandLineW())}});
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (const std::wstring log = environment_variable(L"ORRIMBA_RECORD_COMMAND_LINE");
        !log.empty()) {
        return record_command_line(log);
    }
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"call" && argc == 3) return call(argv[2]);
    if (command == L"end-session" && argc == 3) return end_session(argv[2]);
    if (command == L"geometry" && argc == 3) return geometry(argv[2]);
    if (command == L"browser" && argc == 4) return record_url(argv[2], argv[3]);
    if (command == L"press" && argc == 4) return press(argv[2], argv[3]);
    if (command == L"click" && argc == 4) return click(argv[2], argv[3]);
    if (command == L"dialog-text" && argc == 3) return dialog_text(argv[2]);
    std::fprintf(stderr,
                 "usage: testtool call REQUEST | end-session TITLE | geometry TITLE | "
                 "browser LOG URL | press TITLE ID | click TITLE ID | dialog-text TITLE\n");
    return 2;
}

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
//                                 sees it: {"x","y","width","height","maximized"}
//                                 (outer position, inner size)
//   testtool browser LOG URL      the fake browser: appends {"url": URL} to LOG
#include <windows.h>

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
    const nlohmann::json record{{"x", outer.left},
                                {"y", outer.top},
                                {"width", client.right},
                                {"height", client.bottom},
                                {"maximized", IsZoomed(target) != FALSE}};
    std::printf("%s\n", record.dump().c_str());
    return 0;
}

int record_url(const std::wstring& log, const std::wstring& url) {
    const std::string line = nlohmann::json{{"url", narrow(url)}}.dump() + "\n";
    UniqueHandle file(CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!valid_handle(file)) return 1;
    DWORD written = 0;
    return WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr)
               ? 0
               : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"call" && argc == 3) return call(argv[2]);
    if (command == L"end-session" && argc == 3) return end_session(argv[2]);
    if (command == L"geometry" && argc == 3) return geometry(argv[2]);
    if (command == L"browser" && argc == 4) return record_url(argv[2], argv[3]);
    std::fprintf(
        stderr,
        "usage: testtool call REQUEST | end-session TITLE | geometry TITLE | browser LOG URL\n");
    return 2;
}

// orrimba_testtool.exe: what the end-to-end tests under wine do from the
// Windows side. A console program; never shipped.
//
//   testtool call REQUEST         a page call to the test host's main window
//   testtool end-session TITLE    WM_QUERYENDSESSION, then WM_ENDSESSION, to
//                                 the launcher's window with that title, as
//                                 the system does at logoff
//   testtool browser LOG URL      the fake browser: appends {"url": URL} to LOG
#include <windows.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/win32/wide.hpp"
#include "testhost_protocol.hpp"

namespace {

using orrimba::platform::win32::narrow;

constexpr UINT answer_timeout_ms = 10'000;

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
    HWND target = FindWindowW(L"com.orrimba.launcher-window", title.c_str());
    if (!target) {
        std::fprintf(stderr, "no such window\n");
        return 2;
    }
    DWORD_PTR may_end = 0;
    if (!SendMessageTimeoutW(target, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG,
                             answer_timeout_ms, &may_end)) {
        std::fprintf(stderr, "no answer to WM_QUERYENDSESSION\n");
        return 1;
    }
    std::printf("query %s\n", may_end ? "yes" : "no");
    if (!may_end) return 1;
    DWORD_PTR ignored = 0;
    if (!SendMessageTimeoutW(target, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG,
                             answer_timeout_ms, &ignored)) {
        std::fprintf(stderr, "no answer to WM_ENDSESSION\n");
        return 1;
    }
    std::printf("ended\n");
    return 0;
}

int record_url(const std::wstring& log, const std::wstring& url) {
    const std::string line = nlohmann::json{{"url", narrow(url)}}.dump() + "\n";
    HANDLE file = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    const bool ok = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
    return ok ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"call" && argc == 3) return call(argv[2]);
    if (command == L"end-session" && argc == 3) return end_session(argv[2]);
    if (command == L"browser" && argc == 4) return record_url(argv[2], argv[3]);
    std::fprintf(stderr, "usage: testtool call REQUEST | end-session TITLE | browser LOG URL\n");
    return 2;
}

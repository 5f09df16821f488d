// Stands in for a browser or an installer in the shell tests: appends its
// command line, raw and as parsed, to the file named by ORRIMBA_TEST_RECORD
// and then signals the event named by ORRIMBA_TEST_RECORDED.
//
// Record format (UTF-8, every field ending in NUL): the number of arguments
// after the program's own name in decimal, the raw command line, then those
// arguments.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>
#include <string>

#include "platform/win32/wide.hpp"

int wmain() {
    using orrimba::platform::win32::narrow;
    wchar_t path[MAX_PATH * 2] = {};
    wchar_t event_name[256] = {};
    if (!GetEnvironmentVariableW(L"ORRIMBA_TEST_RECORD", path, MAX_PATH * 2) ||
        !GetEnvironmentVariableW(L"ORRIMBA_TEST_RECORDED", event_name, 256)) {
        return 2;
    }
    const wchar_t* raw = GetCommandLineW();
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(raw, &count);
    std::string record = std::to_string(argv && count > 0 ? count - 1 : 0);
    record += '\0';
    record += narrow(raw);
    record += '\0';
    for (int i = 1; argv && i < count; ++i) {
        record += narrow(argv[i]);
        record += '\0';
    }
    if (argv) LocalFree(argv);

    // Several launches may record at once: the file is opened for appending
    // and written in one call.
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 3;
    DWORD written = 0;
    WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    CloseHandle(file);
    HANDLE recorded = OpenEventW(EVENT_MODIFY_STATE, FALSE, event_name);
    if (recorded) {
        SetEvent(recorded);
        CloseHandle(recorded);
    }
    return 0;
}

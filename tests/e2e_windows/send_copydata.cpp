// Sends one raw WM_COPYDATA to the single-instance guard's window, so that the
// end-to-end tests can send what the launcher itself never sends (the older
// layout, unknown codes).
//
//   send_copydata.exe <dwData> <data as hex> [identifier]
//
// Prints {"found": ..., "sent": ..., "answer": ...} (answer: what the window
// procedure returned). Exit status 0 when the message was sent.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "platform/win32/single_instance.hpp"
#include "platform/win32/wide.hpp"

namespace {

std::optional<std::string> from_hex(std::wstring_view hex) {
    const auto digit = [](wchar_t c) -> int {
        if (c >= L'0' && c <= L'9') return c - L'0';
        if (c >= L'a' && c <= L'f') return c - L'a' + 10;
        if (c >= L'A' && c <= L'F') return c - L'A' + 10;
        return -1;
    };
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = digit(hex[i]);
        const int low = digit(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    using namespace orrimba;
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: send_copydata <dwData> <hex> [identifier]\n");
        return 2;
    }
    wchar_t* end = nullptr;
    const ULONG_PTR code = std::wcstoull(argv[1], &end, 10);
    auto bytes = from_hex(argv[2]);
    if (end == argv[1] || *end != L'\0' || !bytes) {
        std::fprintf(stderr, "send_copydata: bad code or hex\n");
        return 2;
    }
    const auto names = platform::win32::instance_names(argc == 4 ? platform::win32::narrow(argv[3])
                                                                 : std::string{config::identifier});
    HWND window = FindWindowW(names.window_class.c_str(), names.window_title.c_str());
    bool sent = false;
    DWORD_PTR answer = 0;
    if (window != nullptr) {
        COPYDATASTRUCT message{code, static_cast<DWORD>(bytes->size()),
                               bytes->empty() ? nullptr : bytes->data()};
        sent = SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&message),
                                   SMTO_NORMAL, 10'000, &answer) != 0;
    }
    std::printf("{\"found\": %s, \"sent\": %s, \"answer\": %llu}\n", window ? "true" : "false",
                sent ? "true" : "false", static_cast<unsigned long long>(answer));
    return sent ? 0 : 1;
}

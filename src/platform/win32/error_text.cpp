#include "platform/win32/error_text.hpp"

#include "platform/win32/wide.hpp"

namespace orrimba::platform::win32 {

std::string error_text(DWORD code, HMODULE module) {
    wchar_t* raw = nullptr;
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                  (module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
    DWORD length =
        FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    std::string text;
    if (length > 0 && raw) {
        text = narrow(std::wstring_view(raw, length));
        // The message table's texts end with a full stop and a line break.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                                 text.back() == '.')) {
            text.pop_back();
        }
    }
    if (raw) LocalFree(raw);
    if (text.empty()) text = "error";
    return text + " (" + std::to_string(code) + ")";
}

}  // namespace orrimba::platform::win32

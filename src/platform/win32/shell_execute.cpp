#include "platform/win32/shell_execute.hpp"

// windows.h first: the other system headers need its types.
// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
// clang-format on

#include <cstdint>

#include "platform/win32/error_text.hpp"
#include "platform/win32/wide.hpp"

namespace orrimba::platform::win32 {

namespace {

// The shell may hand the open to extensions that are COM objects; it asks for
// a single-threaded apartment on the calling thread. A thread already in
// another apartment keeps it (RPC_E_CHANGED_MODE): COM is usable there too.
class ComApartment {
public:
    ComApartment()
        : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComApartment() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    HRESULT result_;
};

// hInstApp carries one of the old ShellExecute codes (32 or below) on failure.
std::string shell_code_text(std::intptr_t code) {
    switch (code) {
        case 0:
        case SE_ERR_OOM:
            return "the system is out of memory or resources";
        case SE_ERR_FNF:
            return "the file was not found";
        case SE_ERR_PNF:
            return "the path was not found";
        case SE_ERR_ACCESSDENIED:
            return "access was denied";
        case ERROR_BAD_FORMAT:
            return "the program is not a valid Windows program";
        case SE_ERR_SHARE:
            return "a sharing violation occurred";
        case SE_ERR_ASSOCINCOMPLETE:
        case SE_ERR_NOASSOC:
            return "no program is associated with it";
        case SE_ERR_DDETIMEOUT:
        case SE_ERR_DDEFAIL:
        case SE_ERR_DDEBUSY:
            return "the DDE conversation failed";
        case SE_ERR_DLLNOTFOUND:
            return "a library it needs was not found";
        default:
            return "the shell could not open it";
    }
}

}  // namespace

expected<void, std::string> shell_open(std::string_view target, std::string_view parameters) {
    if (target.empty()) return unexpected(std::string("nothing to open"));
    ComApartment com;
    std::wstring file = widen(target);
    std::wstring args = widen(parameters);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.lpParameters = args.empty() ? nullptr : args.c_str();
    info.nShow = SW_SHOWNORMAL;
    const BOOL done = ShellExecuteExW(&info);
    const DWORD last_error = done ? ERROR_SUCCESS : GetLastError();
    const auto code = reinterpret_cast<std::intptr_t>(info.hInstApp);
    if (done && code > 32) return {};
    std::string text = "the shell could not open " + std::string(target) + ": ";
    text += last_error != ERROR_SUCCESS ? error_text(last_error) : shell_code_text(code);
    return unexpected(std::move(text));
}

}  // namespace orrimba::platform::win32

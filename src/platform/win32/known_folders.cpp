// windows.h first: the other system headers need its types.
// clang-format off
#include <windows.h>
#include <shlobj.h>
// clang-format on

#include <system_error>

#include "platform/win32/error_text.hpp"
#include "platform/win32/services.hpp"
#include "platform/win32/unique_handle.hpp"
#include "platform/win32/wide.hpp"

namespace orrimba::platform::win32 {

namespace {

// One plain folder name: the identifier must not lead anywhere else.
bool is_plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("\\/:*?\"<>|") == std::string_view::npos;
}

expected<std::filesystem::path, std::string> app_folder(REFKNOWNFOLDERID folder,
                                                        std::string_view identifier) {
    if (!is_plain_name(identifier)) {
        return unexpected("not a folder name: " + std::string(identifier));
    }
    wchar_t* raw = nullptr;
    HRESULT result = SHGetKnownFolderPath(folder, KF_FLAG_CREATE, nullptr, &raw);
    CoTaskMemPtr<wchar_t> base(raw);  // freed even when the call fails
    if (FAILED(result) || !base) {
        return unexpected("the user's application data folder is unknown: " +
                          error_text(static_cast<DWORD>(result)));
    }
    std::filesystem::path path = std::filesystem::path(base.get()) / widen(identifier);
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) return unexpected("cannot make " + narrow(path.native()) + ": " + error.message());
    return path;
}

}  // namespace

expected<std::filesystem::path, std::string> roaming_app_folder(std::string_view identifier) {
    return app_folder(FOLDERID_RoamingAppData, identifier);
}

expected<std::filesystem::path, std::string> local_app_folder(std::string_view identifier) {
    return app_folder(FOLDERID_LocalAppData, identifier);
}

}  // namespace orrimba::platform::win32

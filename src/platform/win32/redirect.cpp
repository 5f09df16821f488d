#include "platform/win32/redirect.hpp"

// windows.h first: the other system headers need its types.
// clang-format off
#include <windows.h>
#include <shlwapi.h>
// clang-format on

#include "platform/win32/wide.hpp"

namespace orrimba::platform::win32 {

expected<std::string, std::string> redirect_target(std::string_view first, std::string_view from,
                                                   std::string_view location) {
    if (!ports::web_scheme(from)) return unexpected(std::string("not an http or https URL"));
    const std::wstring base = widen(from);
    const std::wstring relative = widen(location);
    std::wstring combined(2048, L'\0');
    std::optional<std::string> target;
    for (int attempt = 0; attempt < 2 && !target; ++attempt) {
        DWORD size = static_cast<DWORD>(combined.size());
        HRESULT result = UrlCombineW(base.c_str(), relative.c_str(), combined.data(), &size, 0);
        if (SUCCEEDED(result)) {
            combined.resize(size);
            target = narrow(combined);
        } else if (result == E_POINTER) {
            combined.assign(static_cast<std::size_t>(size) + 1, L'\0');
        } else {
            break;
        }
    }
    if (!target) return unexpected(std::string("the redirect leads nowhere that can be read"));
    if (!ports::redirect_allowed(first, *target)) {
        return unexpected("the response redirects to a URL that is not followed: " + *target);
    }
    return *target;
}

}  // namespace orrimba::platform::win32

// UTF-8 (the launcher's text everywhere) to and from UTF-16 (Win32's), at the
// edge where a Win32 call takes or gives text.
#pragma once

#include <string>
#include <string_view>

namespace orrimba::platform::win32 {

// Invalid UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

}  // namespace orrimba::platform::win32

// Win32 error codes as the text the launcher reports.
#pragma once

#include <windows.h>

#include <string>

namespace orrimba::platform::win32 {

// The system's own description of `code` (from `module`'s message table when
// given, as WinHTTP's codes are), followed by the code: "... (12029)".
std::string error_text(DWORD code, HMODULE module = nullptr);

}  // namespace orrimba::platform::win32

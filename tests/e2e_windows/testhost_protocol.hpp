// How the end-to-end tests reach the test host (testhost.cpp, testtool.cpp).
#pragma once

#include <windows.h>

namespace testhost {

// The message-only window that takes page calls.
inline constexpr const wchar_t* page_call_class = L"orrimba-testhost-page-calls";
// dwData of a page call's WM_COPYDATA; apart from the launcher's own codes.
inline constexpr ULONG_PTR page_call_code = 0x7E57;

}  // namespace testhost

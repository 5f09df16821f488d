// Owning wrappers for the Win32 handles the adapter holds, so that every
// handle is closed on every path.
#pragma once

#include <windows.h>
// CoTaskMemFree: not in <windows.h> with WIN32_LEAN_AND_MEAN.
#include <objbase.h>

#include <memory>
#include <type_traits>

namespace orrimba::platform::win32 {

struct HandleCloser {
    void operator()(HANDLE handle) const noexcept {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};
// A kernel handle (file, mutex, event, process, thread). Both null and
// INVALID_HANDLE_VALUE mean "none": test with valid_handle().
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

inline bool valid_handle(const UniqueHandle& handle) {
    return handle && handle.get() != INVALID_HANDLE_VALUE;
}

struct WindowDestroyer {
    void operator()(HWND window) const noexcept {
        if (window != nullptr) DestroyWindow(window);
    }
};
// A window this code created; destroy on the thread that created it.
using UniqueWindow = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDestroyer>;

struct RegistryKeyCloser {
    void operator()(HKEY key) const noexcept {
        if (key != nullptr) RegCloseKey(key);
    }
};
using UniqueRegistryKey = std::unique_ptr<std::remove_pointer_t<HKEY>, RegistryKeyCloser>;

struct CoTaskMemFreer {
    void operator()(void* memory) const noexcept { CoTaskMemFree(memory); }
};
// Memory a COM or shell function allocated for the caller (SHGetKnownFolderPath).
template <typename T>
using CoTaskMemPtr = std::unique_ptr<T, CoTaskMemFreer>;

}  // namespace orrimba::platform::win32

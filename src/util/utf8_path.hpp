// Paths from and to UTF-8 text. A path made from plain chars reads them in
// the system's code page on Windows (and the C runtime's locale on mingw), so
// every path made from the launcher's UTF-8 names goes through these.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orrimba::util {

inline std::filesystem::path utf8_path(std::string_view text) {
    return std::filesystem::path(
        std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

inline std::string utf8_of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace orrimba::util

#include <string>
#include <string_view>

#include "platform/win32/services.hpp"
#include "platform/win32/shell_execute.hpp"

namespace orrimba::platform::win32 {

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// The core hands over a serialised URL, which is printable ASCII without
// blanks or quotes (anything else is percent-encoded). The browser's command
// line puts the URL inside quotes, so a raw quote or blank could end that
// argument early and add arguments of its own: such a text is refused.
bool is_serialised_web_url(std::string_view url) {
    if (!starts_with_ignoring_case(url, "https://") && !starts_with_ignoring_case(url, "http://")) {
        return false;
    }
    for (char c : url) {
        if (c <= ' ' || c >= 0x7f || c == '"') return false;
    }
    return true;
}

}  // namespace

expected<void, std::string> check_browser_url(std::string_view url) {
    if (!is_serialised_web_url(url)) {
        return unexpected(std::string("only http and https URLs are opened in the browser"));
    }
    return {};
}

expected<void, std::string> open_in_browser(std::string_view url) {
    if (auto valid = check_browser_url(url); !valid) return valid;
    return shell_open(url);
}

}  // namespace orrimba::platform::win32

// The HTTP client's redirect rule, apart so that it can be tested without a
// TLS server: http and https only, never from https down to http.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/expected.hpp"

namespace orrimba::platform::win32 {

enum class WebScheme { http, https };

// The scheme of a URL that starts "http://" or "https://" (in any case).
std::optional<WebScheme> web_scheme(std::string_view url);

// Where a redirect from `from` to `location` (absolute or relative, as the
// Location header gives it) leads, or why it is not followed.
expected<std::string, std::string> redirect_target(std::string_view from,
                                                   std::string_view location);

}  // namespace orrimba::platform::win32

// Where the HTTP client's redirects lead, apart so that it can be tested
// without a TLS server. Which redirects are followed is the HTTP port's rule
// (redirect_allowed), the same for every client.
#pragma once

#include <string>
#include <string_view>

#include "ports/http.hpp"
#include "util/expected.hpp"

namespace orrimba::platform::win32 {

// Where a redirect from `from` to `location` (absolute or relative, as the
// Location header gives it) leads, in a request that started at `first`, or
// why it is not followed.
expected<std::string, std::string> redirect_target(std::string_view first, std::string_view from,
                                                   std::string_view location);

}  // namespace orrimba::platform::win32

// The configured shop origin as a parsed URL, and the tests that say whether
// a URL belongs to the shop. Kept apart from the rest of the configuration so
// that code needing only these (the web-process navigation guard) links them
// alone.
#pragma once

#include <string_view>

#include "url/url.hpp"

namespace orrimba::config {

// The shop origin, parsed once per process. The text is a build-time
// constant, so a failure to parse it stops the process ("static url").
const url::Url& shop_origin_url();

// `relative` (a path with an optional query, no leading "/") resolved against
// the shop origin; stops the process when it does not resolve.
url::Url shop_page(std::string_view relative);

// True when `u` is https on the shop's host with no explicit port, whatever
// its user name and password.
bool is_on_shop_origin(const url::Url& u);

// True when `u` belongs to the shop origin: https, the shop's host exactly,
// no explicit port, no user name, no password.
bool is_shop_url(const url::Url& u);

}  // namespace orrimba::config

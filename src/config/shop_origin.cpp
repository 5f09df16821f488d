/*
 * Parses the configured origin on first use and measures other URLs against that one object.
 */
#include "config/shop_origin.hpp"

#include "config/config.hpp"
#include "util/fatal.hpp"

namespace orrimba::config {

const url::Url& shop_origin_url() {
    static const url::Url origin = [] {
        auto parsed = url::parse(shop_origin);
        // The host is required here because is_on_shop_origin dereferences it without a test.
        if (!parsed || !parsed->host) util::fatal("static url");
        return std::move(*parsed);
    }();
    return origin;
}

url::Url shop_page(std::string_view relative) {
    auto page = url::parse(relative, &shop_origin_url());
    if (!page) util::fatal("static path");
    return std::move(*page);
}

bool is_on_shop_origin(const url::Url& u) {
    // The port must be absent from the parsed URL, not merely equal to the usual one.
    return u.scheme == "https" && u.host && *u.host == *shop_origin_url().host && !u.port;
}

bool is_shop_url(const url::Url& u) {
    return is_on_shop_origin(u) && u.username.empty() && u.password.empty();
}

}  // namespace orrimba::config

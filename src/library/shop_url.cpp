// The shop-URL test on its own, so that code which needs only this rule (the
// web-process navigation guard) does not link the whole bridge.
#include "library/bridge.hpp"
#include "url/url.hpp"

namespace orrimba::bridge {

bool is_on_shop_origin(const url::Url& u) {
    static const auto shop = url::parse(config::shop_origin);
    if (!shop || !shop->host) return false;
    return u.scheme == "https" && u.host && *u.host == *shop->host && !u.port;
}

bool is_shop_url(const url::Url& u) {
    return is_on_shop_origin(u) && u.username.empty() && u.password.empty();
}

}  // namespace orrimba::bridge

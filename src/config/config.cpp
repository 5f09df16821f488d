/*
 * Forms the shop's derived addresses by joining text, then copies them and the constants into one
 * Configuration. The joins check nothing themselves; build_configuration tests the origin they
 * rest on before it calls them.
 */
#include "config/config.hpp"

namespace orrimba::config {

std::string shop_origin_without_slash() {
    std::string origin(shop_origin);
    if (!origin.empty() && origin.back() == '/') origin.pop_back();
    return origin;
}

std::string remote_page_pattern() { return std::string(shop_origin) + "*"; }

// Needs the origin's final slash, as update_path starts without one.
std::string update_endpoint() { return std::string(shop_origin) + std::string(update_path); }

std::string embedded_content_policy() {
    return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
           "img-src 'self' data:; connect-src " +
           shop_origin_without_slash();
}

bool build_configuration(Configuration& out) {
    // The shop origin must be an https origin with the path "/"; everything
    // else is formed from it.
    if (!shop_origin.starts_with("https://") || !shop_origin.ends_with("/") ||
        shop_origin.size() <= std::string_view("https://").size() + 1) {
        return false;
    }
    // Nothing is written to out before this point, so a failure leaves the caller's value as it
    // was.
    out.product_name = product_name;
    out.version = version;
    out.identifier = identifier;
    out.shop_origin = shop_origin;
    out.remote_page_pattern = remote_page_pattern();
    out.content_policy = embedded_content_policy();
    out.url_schemes.assign(url_schemes.begin(), url_schemes.end());
    out.updater_endpoints = {update_endpoint()};
    out.updater_pubkey = updater_pubkey;
    out.updater_install_mode = updater_install_mode;
    return true;
}

}  // namespace orrimba::config

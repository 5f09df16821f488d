#include "links/navigation_rules.hpp"

#include "config/shop_origin.hpp"
#include "offline/offline_page.hpp"
#include "url/url.hpp"

namespace orrimba::links {

bool is_sign_in_page(const url::Url& u) {
    if (!config::is_shop_url(u)) return false;
    if (u.pathname() != "/login") return false;
    // A sign-in page that carries "error" is the shop reporting a failed
    // sign-in and one with "app" is already a browser sign-in: both are shown.
    for (const auto& [key, value] : url::form_urlencoded_parse(u.query.value_or(""))) {
        if (key == "error" || key == "app") return false;
    }
    return true;
}

bool is_local_page(const url::Url& u) {
    return u.scheme == offline::local_scheme && u.host == offline::local_host && !u.port &&
           u.username.empty() && u.password.empty();
}

bool is_https_with_host(const url::Url& u) {
    return u.scheme == "https" && u.host && !u.host->empty();
}

bool is_blank_page(const url::Url& u) { return u.href() == blank_page; }

NavigationVerdict navigation_verdict(platform::WindowKind kind, const url::Url& target) {
    const bool main_window = kind == platform::WindowKind::main;
    if (config::is_shop_url(target)) {
        return main_window && is_sign_in_page(target) ? NavigationVerdict::sign_in
                                                      : NavigationVerdict::perform;
    }
    if (main_window && (is_local_page(target) || is_blank_page(target))) {
        return NavigationVerdict::perform;
    }
    if (is_https_with_host(target)) return NavigationVerdict::open_browser;
    return NavigationVerdict::cancel;
}

}  // namespace orrimba::links

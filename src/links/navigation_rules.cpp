#include "links/navigation_rules.hpp"

#include "library/bridge.hpp"
#include "links/external_links.hpp"
#include "links/navigation_policy.hpp"
#include "url/url.hpp"

namespace orrimba::links {

NavigationVerdict navigation_verdict(platform::WindowKind kind, const url::Url& target) {
    const bool main_window = kind == platform::WindowKind::main;
    if (bridge::is_shop_url(target)) {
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

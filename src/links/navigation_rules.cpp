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

NavigationVerdict navigation_verdict(ports::WindowKind kind, const url::Url& target) {
    const bool main_window = kind == ports::WindowKind::main;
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

EarlyDecision early_decision(ports::WindowKind kind, const url::Url& target,
                             NavigationSource source, UserActivation activation) {
    const NavigationVerdict verdict = navigation_verdict(kind, target);
    // A frame of another site moves the top only on the user's own input,
    // wherever to: a shop address can be harmful too (a sign-in callback with
    // someone else's code).
    if (source == NavigationSource::outside_frame && activation == UserActivation::absent) {
        return EarlyDecision::refuse;
    }
    if (verdict == NavigationVerdict::perform) return EarlyDecision::let_through;
    if (verdict == NavigationVerdict::cancel) return EarlyDecision::refuse;
    switch (source) {
        case NavigationSource::top_document:
            return EarlyDecision::carry_out;
        case NavigationSource::same_origin_frame:
            // Allowed by the engine unless the frame is sandboxed, which only
            // the engine knows.
            return EarlyDecision::ask_engine;
        case NavigationSource::outside_frame:
            return activation == UserActivation::present ? EarlyDecision::ask_engine
                                                         : EarlyDecision::refuse;
    }
    return EarlyDecision::refuse;
}

bool started_by_outside_script(std::string_view fetch_site, std::string_view fetch_user) {
    if (fetch_user == "?1") return false;
    return fetch_site == "cross-site" || fetch_site == "same-site";
}

bool decidable_without_guard(const url::Url& target) {
    if (target.scheme != "https" && target.scheme != "http") return true;
    return config::is_shop_url(target);
}

}  // namespace orrimba::links

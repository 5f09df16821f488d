/*
 * Carries out the verdicts of navigation_verdict: it lets the window show a page, starts a browser
 * sign-in or opens the system browser. Both throttled paths here and open_outside_link share the
 * one ExternalOpens in the app state, under separate keys.
 */
#include "links/navigation_policy.hpp"

#include "links/external_links.hpp"
#include "links/navigation_rules.hpp"
#include "login/sign_in.hpp"
#include "url/url.hpp"

namespace orrimba::links {

ports::NavigationDecision decide_navigation(context::App& app, ports::WindowKind kind,
                                               const url::Url& u, NavigationCause cause) {
    // The rules themselves live in navigation_verdict, which the web process
    // also uses; this adds their effects.
    switch (navigation_verdict(kind, u)) {
        case NavigationVerdict::perform:
            return ports::NavigationDecision::perform;
        case NavigationVerdict::sign_in:
            if (app.state.get<ExternalOpens>().throttle_check(throttle_key_login)) {
                [[maybe_unused]] auto started = login::start_sign_in(app);
            }
            return ports::NavigationDecision::cancel;
        case NavigationVerdict::open_browser: {
            // Tested before the throttle, so an address that is too long uses up no allowance.
            if (u.href().size() > max_browser_url_bytes) break;
            // A user action skips throttle_check altogether, so it also records no time that would
            // delay a scripted open. Scripted navigations at 0 s, 1 s and 2 s in one window are
            // opened, refused and opened.
            if (!cause.user_action && !app.state.get<ExternalOpens>().throttle_check(
                                          scripted_navigation_key(cause.window_label))) {
                break;
            }
            [[maybe_unused]] auto opened = app.desktop.open_in_browser(u.href());
            return ports::NavigationDecision::cancel;
        }
        case NavigationVerdict::cancel:
            break;
    }
    return ports::NavigationDecision::cancel;
}

void forward_new_window(context::App& app, std::string_view url_text, bool user_initiated) {
    auto u = url::parse(url_text);
    if (!u || !user_initiated || !is_https_with_host(*u)) return;
    [[maybe_unused]] auto outcome = open_outside_link(app, *u);
}

}  // namespace orrimba::links

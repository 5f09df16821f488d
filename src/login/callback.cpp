/*
 * Turns callback URLs into completion pages for a browser sign-in. accept_callbacks passes each
 * URL through parse_callback, which looks only at its form, then compares its nonce with the
 * pending sign-in in LoginState, and builds the page with completion_url on a match.
 */
#include "login/callback.hpp"

#include <algorithm>

#include "config/shop_origin.hpp"
#include "login/sign_in.hpp"
#include "url/url.hpp"

namespace orrimba::login {

// Stops the build if the scheme tested here and the first configured one drift apart.
static_assert(callback_scheme == config::url_schemes[0]);

namespace {

bool is_value_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// Accepts 1 to 128 characters of the base64url alphabet, without "=" padding.
bool is_valid_value(std::string_view value) {
    return !value.empty() && value.size() <= callback_value_max_length &&
           std::ranges::all_of(value, is_value_char);
}

bool has_callback_shape(const url::Url& u) {
    if (u.scheme != callback_scheme) return false;
    // This scheme is not special, so its host keeps the case it was written
    // in and the comparison is exact.
    if (!u.host || *u.host != callback_host) return false;
    if (u.port) return false;
    // No user information at all: neither a user name nor a password.
    if (!u.username.empty() || !u.password.empty()) return false;
    // "orrimba://auth?..." has no path at all; "orrimba://auth/?..." has "/".
    if (u.has_opaque_path) return false;
    std::string path = u.pathname();
    return path.empty() || path == "/";
}

}  // namespace

std::optional<CallbackValues> parse_callback(const url::Url& u) {
    if (!has_callback_shape(u)) return std::nullopt;
    std::optional<std::string> code;
    std::optional<std::string> nonce;
    for (auto& [key, value] : url::form_urlencoded_parse(u.query.value_or(""))) {
        std::optional<std::string>* slot = key == "code"    ? &code
                                           : key == "nonce" ? &nonce
                                                            : nullptr;
        if (!slot) continue;
        // A repeated key rejects the whole URL, so "code=a&code=b&nonce=c" gives nullopt instead
        // of picking one code. Unknown keys are skipped above, even when repeated.
        if (slot->has_value()) return std::nullopt;
        if (!is_valid_value(value)) return std::nullopt;
        *slot = std::move(value);
    }
    if (!code || !nonce) return std::nullopt;
    return CallbackValues{std::move(*code), std::move(*nonce)};
}

std::string completion_url(std::string_view code, std::string_view nonce) {
    url::Url page = config::shop_page(config::completion_path);
    page.query = url::form_urlencoded_serialize(
        {{"code", std::string(code)}, {"nonce", std::string(nonce)}});
    return page.href();
}

std::vector<std::string> accept_callbacks(context::App& app, const std::vector<url::Url>& urls) {
    std::vector<std::string> pages;
    auto& state = app.state.get<LoginState>();
    for (const url::Url& u : urls) {
        // Read before check_nonce takes its lock, so a sign-in stored in between can have a later
        // start; check_nonce counts that as not expired.
        Clock::time_point arrival = state.now();
        auto values = parse_callback(u);
        if (!values) continue;
        // A match clears the pending sign-in, so a second copy of the same URL in the list finds
        // none and adds no page. A mismatch leaves it pending, and a later URL can still match.
        if (state.check_nonce(values->nonce, arrival) != NonceCheck::matched) continue;
        pages.push_back(completion_url(values->code, values->nonce));
    }
    return pages;
}

}  // namespace orrimba::login

#include "login/sign_in.hpp"

#include <array>

#include "config/shop_origin.hpp"
#include "ports/random.hpp"
#include "url/url.hpp"
#include "util/base64url.hpp"

namespace orrimba::login {

LoginState::LoginState() : LoginState(&Clock::now, &ports::random_bytes) {}

LoginState::LoginState(ClockSource clock, RandomSource random)
    : clock_(std::move(clock)), random_(std::move(random)) {}

void LoginState::replace_pending(PendingSignIn pending) {
    std::lock_guard lock(mutex_);
    pending_ = std::move(pending);
}

namespace {

// Compares equal-length texts without stopping at the first difference, so
// the time taken says nothing about how much of a guess was right.
bool same_bytes_constant_time(std::string_view a, std::string_view b) {
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    }
    return difference == 0;
}

}  // namespace

NonceCheck LoginState::check_nonce(std::string_view nonce, Clock::time_point arrival) {
    std::lock_guard lock(mutex_);
    if (!pending_) return NonceCheck::no_pending;
    // An arrival before the start (a clock read before the start was stored)
    // counts as not expired.
    if (arrival >= pending_->started && arrival - pending_->started >= sign_in_lifetime) {
        pending_.reset();
        return NonceCheck::expired;
    }
    if (nonce.size() != pending_->nonce.size()) return NonceCheck::mismatch;
    if (!same_bytes_constant_time(nonce, pending_->nonce)) return NonceCheck::mismatch;
    pending_.reset();
    return NonceCheck::matched;
}

std::optional<PendingSignIn> LoginState::pending() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

std::string make_nonce(const LoginState& state) {
    std::array<std::byte, nonce_bytes> bytes{};
    state.fill_random(bytes);
    return util::base64url_encode(bytes);
}

std::string sign_in_url(std::string_view nonce) {
    url::Url page = config::shop_page(config::login_path);
    page.query = url::form_urlencoded_serialize({{"app", std::string(nonce)}});
    return page.href();
}

expected<void, std::string> start_sign_in(context::App& app) {
    auto& state = app.state.get<LoginState>();
    Clock::time_point started = state.now();
    std::string nonce = make_nonce(state);
    // Stored before the browser opens, so a callback never arrives before
    // its nonce exists.
    state.replace_pending({nonce, started});
    if (!app.desktop.open_in_browser(sign_in_url(nonce))) {
        return unexpected(std::string(error_could_not_open_browser));
    }
    return {};
}

}  // namespace orrimba::login

// Browser sign-in: the pending sign-in and its nonce, and starting a sign-in
// in the user's system browser.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "context/app.hpp"
#include "util/expected.hpp"

namespace orrimba::login {

using Clock = std::chrono::steady_clock;
using ClockSource = std::function<Clock::time_point()>;
// Fills the whole span; stops the process itself when it cannot.
using RandomSource = std::function<void(std::span<std::byte>)>;

inline constexpr std::size_t nonce_bytes = 32;
inline constexpr std::size_t nonce_length = 43;  // base64url of 32 bytes, no padding

// How long a started sign-in may wait for its callback.
inline constexpr std::chrono::seconds sign_in_lifetime{600};

inline constexpr std::string_view error_could_not_open_browser = "could not open browser";

struct PendingSignIn {
    std::string nonce;
    Clock::time_point started;
};

// What a well-formed callback found when it checked its nonce.
enum class NonceCheck {
    no_pending,  // nothing waits for a callback
    expired,     // the pending sign-in was too old and is now gone
    mismatch,    // another nonce waits; it stays
    matched,     // the pending sign-in is completed and gone
};

// The launcher's one pending sign-in, if any. Lives in memory only, so a
// fresh process never has one.
class LoginState {
public:
    // The monotonic clock and the OS random source.
    LoginState();
    // For tests: an injected clock and random source.
    LoginState(ClockSource clock, RandomSource random);

    Clock::time_point now() const { return clock_(); }
    void fill_random(std::span<std::byte> out) const { random_(out); }

    // Drops any pending sign-in and keeps `pending` instead.
    void replace_pending(PendingSignIn pending);

    // Checks a callback's nonce that arrived at `arrival`, and clears the
    // pending sign-in when it has expired or matched.
    NonceCheck check_nonce(std::string_view nonce, Clock::time_point arrival);

    std::optional<PendingSignIn> pending() const;

private:
    ClockSource clock_;
    RandomSource random_;
    mutable std::mutex mutex_;
    std::optional<PendingSignIn> pending_;  // guarded by mutex_
};

// A fresh nonce: 32 random bytes as 43 characters of unpadded base64url,
// so it stands in a URL without escaping.
std::string make_nonce(const LoginState& state);

// The shop's sign-in page carrying `nonce`: shop origin + "login?app=" + nonce.
std::string sign_in_url(std::string_view nonce);

// Starts a sign-in in the system browser. The nonce is stored before the
// browser is asked to open anything, and stays stored when the browser
// cannot be opened. The `start_login` command (after the caller check) and
// the main window's interception of the sign-in page call this.
expected<void, std::string> start_sign_in(context::App& app);

}  // namespace orrimba::login

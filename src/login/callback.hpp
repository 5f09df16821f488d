// The sign-in callback: "orrimba://auth?code=...&nonce=..." URLs that the
// shop sends back through the launcher's URL scheme when a browser sign-in
// has finished.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/app.hpp"

namespace orrimba::url {
struct Url;
}

namespace orrimba::login {

inline constexpr std::string_view callback_scheme = "orrimba";
inline constexpr std::string_view callback_host = "auth";
inline constexpr std::size_t callback_value_max_length = 128;

struct CallbackValues {
    std::string code;
    std::string nonce;
};

// The code and nonce of a well-formed sign-in callback URL, or nullopt when
// any part of `u` has another shape. Looks at nothing but the URL.
std::optional<CallbackValues> parse_callback(const url::Url& u);

// The shop's completion page: shop origin + "auth/app?code=...&nonce=...".
std::string completion_url(std::string_view code, std::string_view nonce);

// Checks URLs delivered through the launcher's URL scheme, in order, and
// returns the completion page of each genuine callback for the pending
// sign-in, for the main window to show. Every other URL is skipped without a
// report.
std::vector<std::string> accept_callbacks(context::App& app, const std::vector<url::Url>& urls);

}  // namespace orrimba::login

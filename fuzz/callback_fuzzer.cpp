// libFuzzer target for the sign-in callback check. Checks, aborting on a
// mismatch: an accepted callback carries a code and a nonce of 1 to 128
// characters from [A-Za-z0-9_-], has no user information, and its values
// survive the completion page's query.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "login/callback.hpp"
#include "url/url.hpp"

namespace {

bool plain_value(std::string_view value) {
    if (value.empty() || value.size() > orrimba::login::callback_value_max_length) return false;
    for (char c : value) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orrimba;
    auto u = url::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!u) return 0;
    auto values = login::parse_callback(*u);
    if (!values) return 0;
    if (!plain_value(values->code) || !plain_value(values->nonce)) std::abort();
    if (!u->username.empty() || !u->password.empty()) std::abort();
    auto page = url::parse(login::completion_url(values->code, values->nonce));
    if (!page) std::abort();
    std::string code;
    std::string nonce;
    for (auto& [key, value] : url::form_urlencoded_parse(page->query.value_or(""))) {
        if (key == "code") code = value;
        if (key == "nonce") nonce = value;
    }
    if (code != values->code || nonce != values->nonce) std::abort();
    return 0;
}

/*
 * Decides whether a failed navigation brings up the built-in page, finds the file behind a local
 * request, and prepares the nonce for a response. The same nonce text has to go to
 * content_security_policy and page_with_nonce, because the engine applies the style element only
 * when header and page agree. Both check the nonce themselves before using it, and no state is
 * kept between calls.
 */
#include "offline/offline_page.hpp"

#include <algorithm>

#include "ports/random.hpp"
#include "url/url.hpp"
#include "util/ascii.hpp"
#include "util/base64url.hpp"

namespace orrimba::offline {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool is_base64_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '-' || c == '_';
}

// The nonce goes into a header and an HTML attribute as it is, so it must
// be a plain base64 value: nothing that could end either.
bool is_valid_nonce(std::string_view nonce) {
    // Splits off the padding: in "ab==" the last other character is at 1, so 4 - 2 = 2 padding
    // signs pass, and a third would be refused. Empty text or bare "=" gives npos. An "=" further
    // in, as in "a=b", fails the character test.
    std::size_t end = nonce.find_last_not_of('=');
    if (end == std::string_view::npos) return false;
    if (nonce.size() - (end + 1) > 2) return false;
    return std::ranges::all_of(nonce.substr(0, end + 1), is_base64_char);
}

}  // namespace

FailedNavigation after_failed_navigation(WebErrorStatus status) {
    for (const ConnectivityStatus& entry : connectivity_statuses) {
        if (entry.status == status) return FailedNavigation::show_offline_page;
    }
    return FailedNavigation::leave_alone;
}

std::optional<BuiltInFile> built_in_file(std::string_view path) {
    for (const BuiltInFile& file : built_in_files) {
        if (file.path == path) return file;
    }
    return std::nullopt;
}

std::optional<BuiltInFile> built_in_file(const url::Url& request) {
    if (request.scheme != local_scheme || request.host != local_host || request.port ||
        !request.username.empty() || !request.password.empty() || request.has_opaque_path ||
        request.query) {
        return std::nullopt;
    }
    return built_in_file(request.pathname());
}

std::string style_nonce(std::span<const std::byte, style_nonce_bytes> random) {
    return util::base64url_encode(random);
}

std::string fresh_style_nonce() {
    std::array<std::byte, style_nonce_bytes> random{};
    ports::random_bytes(random);
    return style_nonce(random);
}

expected<std::string, NonceError> content_security_policy(std::string_view policy,
                                                          std::string_view nonce) {
    if (!is_valid_nonce(nonce)) return unexpected(NonceError::invalid_nonce);
    // Directives are separated by ";"; the first one of a name is the one
    // that counts.
    std::size_t start = 0;
    // With no ";" left, `end` is clamped to the size and the next `start` is size + 1, which ends
    // the loop. An empty policy gets one pass, with an empty name that matches nothing.
    while (start <= policy.size()) {
        std::size_t end = std::min(policy.find(';', start), policy.size());
        std::string_view directive = policy.substr(start, end - start);
        std::size_t first = 0;
        while (first < directive.size() && is_space(directive[first])) ++first;
        std::size_t last = directive.size();
        while (last > first && is_space(directive[last - 1])) --last;
        std::size_t name_end = first;
        while (name_end < last && !is_space(directive[name_end])) ++name_end;
        if (util::equals_ignoring_ascii_case(directive.substr(first, name_end - first), "style-src")) {
            // Inserts behind the directive's last non-space character, so a following ";" stays in
            // place: "style-src 'self' ; img-src *" with nonce abc becomes "style-src 'self'
            // 'nonce-abc' ; img-src *".
            std::string out(policy.substr(0, start + last));
            out += " 'nonce-";
            out += nonce;
            out += '\'';
            out += policy.substr(start + last);
            return out;
        }
        start = end + 1;
    }
    return unexpected(NonceError::no_style_directive);
}

expected<std::string, NonceError> page_with_nonce(std::string_view page, std::string_view nonce) {
    if (!is_valid_nonce(nonce)) return unexpected(NonceError::invalid_nonce);
    std::size_t at = page.find(style_nonce_placeholder);
    if (at == std::string_view::npos) return unexpected(NonceError::placeholder_missing);
    // Searching from at + 1, not from behind the first match, also finds a second placeholder that
    // shares its "@" with the first.
    if (page.find(style_nonce_placeholder, at + 1) != std::string_view::npos) {
        return unexpected(NonceError::placeholder_repeated);
    }
    std::string out(page.substr(0, at));
    out += nonce;
    out += page.substr(at + style_nonce_placeholder.size());
    return out;
}

}  // namespace orrimba::offline

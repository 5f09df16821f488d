/*
 * Builds the updater's request URLs and headers. fill_endpoint_template encodes only the version
 * and inserts the other values as they are, while the check and download headers differ just in
 * their default Accept type.
 */
#include "update/request.hpp"

#include <algorithm>
#include <array>

#include "util/ascii.hpp"

namespace orrimba::update {

namespace {

// Continues after the inserted text, so a value containing its own placeholder cannot loop. from
// must not be empty, as that would match at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

Headers with_defaults(const Headers& configured, std::string_view accept) {
    Headers out = configured;
    bool has_accept = std::ranges::any_of(
        configured, [](const auto& h) { return util::equals_ignoring_ascii_case(h.first, "Accept"); });
    if (!has_accept) out.emplace_back("Accept", accept);
    out.emplace_back("User-Agent", user_agent);
    return out;
}

}  // namespace

std::string encode_version(std::string_view version) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : version) {
        // Unsigned, because a negative char would give a negative index into hex.
        auto c = static_cast<unsigned char>(ch);
        // "1.2.0+b1" becomes "1.2.0%2Bb1". A "%" already in the version stays as it is.
        if (c <= 0x1f || c == 0x7f || c == '+' || c >= 0x80) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xf];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string fill_endpoint_template(std::string_view endpoint_template,
                                   const TemplateValues& values) {
    // The table below holds views, so the encoded version needs a named string that outlives it.
    const std::string version = encode_version(values.current_version);
    const std::string_view kind = installer_kind_name(values.installer_kind);
    const std::array<std::pair<std::string_view, std::string_view>, 8> replacements = {{
        {"%7B%7Bcurrent_version%7D%7D", version},
        {"%7B%7Btarget%7D%7D", values.target},
        {"%7B%7Barch%7D%7D", values.arch},
        {"%7B%7Bbundle_type%7D%7D", kind},
        {"{{current_version}}", version},
        {"{{target}}", values.target},
        {"{{arch}}", values.arch},
        {"{{bundle_type}}", kind},
    }};
    std::string out(endpoint_template);
    // The passes share one string, so a value holding a placeholder from a later row is itself
    // filled in; reordering the rows can change the result.
    for (const auto& [placeholder, value] : replacements) replace_all(out, placeholder, value);
    return out;
}

Headers check_request_headers(const Headers& configured) {
    return with_defaults(configured, manifest_media_type);
}

Headers download_request_headers(const Headers& configured) {
    return with_defaults(configured, package_media_type);
}

}  // namespace orrimba::update

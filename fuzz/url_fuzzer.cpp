// libFuzzer target for the URL parser and the form-urlencoded codec.
//
// The first byte picks the base: one of a fixed set, none, or (kSplitAtNul)
// the text before the first NUL of the rest, which then parses the text
// after it. Checks, aborting on a mismatch:
// - a parsed URL's href is ASCII, parses again without a base, and gives the
//   same href and the same record;
// - the form-urlencoded pairs of any input serialise and parse back to
//   themselves.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace {

using orrimba::url::Url;

constexpr const char* kBases[] = {
    "https://shop.orrimba.games/play/abc?x=1#f",
    "http://user:pass@[::1]:8080/a/b/c",
    "file:///C:/dir/file",
    "file://host/share/x",
    "orrimba://auth/path?code=a",
    "about:blank",
    "sc:opaque?q#f",
    "non-special:/.//p",
};
constexpr std::size_t kBaseCount = sizeof(kBases) / sizeof(kBases[0]);
constexpr std::size_t kNoBase = kBaseCount;
constexpr std::size_t kSplitAtNul = kBaseCount + 1;

[[noreturn]] void mismatch(const char* what, std::string_view a, std::string_view b) {
    std::fprintf(stderr, "%s\n  first:  %.*s\n  second: %.*s\n", what, static_cast<int>(a.size()),
                 a.data(), static_cast<int>(b.size()), b.data());
    std::abort();
}

void check_round_trip(const Url& url) {
    const std::string href = url.href();
    for (char c : href) {
        if (static_cast<unsigned char>(c) >= 0x80) mismatch("href is not ASCII", href, "");
    }
    // Every getter must be callable on any record the parser makes.
    const std::string parts = url.origin() + url.protocol() + url.host_and_port() + url.hostname() +
                              url.port_string() + url.pathname() + url.search() + url.hash();
    (void)parts;

    const auto again = orrimba::url::parse(href);
    if (!again) mismatch("href does not parse again", href, again.error().message);
    if (again->href() != href) mismatch("href changes when parsed again", href, again->href());
    if (!(*again == url)) mismatch("record changes when parsed again", href, again->href());
}

void check_form_urlencoded(std::string_view input) {
    const auto pairs = orrimba::url::form_urlencoded_parse(input);
    const std::string serialized = orrimba::url::form_urlencoded_serialize(pairs);
    const auto back = orrimba::url::form_urlencoded_parse(serialized);
    if (back != pairs) mismatch("form-urlencoded pairs change in a round trip", input, serialized);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t mode = data[0] % (kBaseCount + 2);
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

    check_form_urlencoded(input);

    orrimba::expected<Url, orrimba::url::ParseError> url =
        orrimba::unexpected(orrimba::url::ParseError{});
    if (mode < kBaseCount) {
        url = orrimba::url::parse(input, std::string_view(kBases[mode]));
    } else if (mode == kNoBase) {
        url = orrimba::url::parse(input);
    } else if (mode == kSplitAtNul) {
        const auto nul = input.find('\0');
        if (nul == std::string_view::npos) {
            url = orrimba::url::parse(input);
        } else {
            const auto base = orrimba::url::parse(input.substr(0, nul));
            if (base) {
                check_round_trip(*base);
                url = orrimba::url::parse(input.substr(nul + 1), &*base);
            } else {
                url = orrimba::url::parse(input.substr(nul + 1));
            }
        }
    }
    if (url) check_round_trip(*url);
    return 0;
}

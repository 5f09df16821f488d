// The basic URL parser: one state machine whose states and steps follow the
// URL Standard in order, so that each branch can be checked against it.
//
// It works on UTF-8 bytes rather than code points. That is equivalent: every
// decision is made on ASCII, and a non-ASCII code point is always
// percent-encoded, which byte by byte gives the same result.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "url/internal.hpp"
#include "url/url.hpp"

namespace orrimba::url {
namespace {

using detail::EncodeSet;
using detail::HostKind;
using detail::percent_encode_byte;

// Steps of the machine in parse(), one switch case each. A run starts in scheme_start and may pass
// through several states on the same byte, since a case can hand its byte on by stepping the
// pointer back.
enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

// Bytes are widened from unsigned char to 0..255, so -1 cannot collide with input, not even a NUL
// byte. States see it once the text has run out, which is their cue to flush what they have
// collected.
constexpr int kEof = -1;

unexpected<ParseError> fail(const char* message) { return unexpected(ParseError{message}); }

// These take int so that kEof can be passed straight in; -1 lies outside the ranges and simply
// fails the test.
bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_alphanumeric(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
char ascii_lower(int c) { return static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c); }

// Only `a` is folded, so `lower` must already be in lower case: "%2E" matches "%2e", but the two
// swapped would not match.
bool iequals(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(static_cast<unsigned char>(a[i])) != lower[i]) return false;
    }
    return true;
}

// Compares exactly, so the scheme must be lower-cased first, as the scheme state does. The answer
// decides whether a backslash counts as a slash, how the host is parsed, whether it may be empty
// and how the query is encoded.
bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

// "file" is special but has no default port, so it gets nullopt like an unknown scheme. An empty
// optional compares unequal to any number, which the port state relies on.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// The path state rewrites "C|" to "C:" when it stores a drive letter as a file URL's first
// segment, so code that looks at stored paths tests for this form.
bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// The letter must fill a whole segment: "C|/x" and "C:" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
    return s.size() >= 2 && is_windows_drive_letter(s.substr(0, 2)) &&
           (s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#');
}

// The escaped spelling is tested because '%' is not in the path encode set, so a "%2E" from the
// input reaches the segment buffer unchanged.
bool is_single_dot_segment(std::string_view s) { return s == "." || iequals(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
    return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// Drops the last segment for ".." and for relative references. A file URL's lone drive letter
// stays, so ".." cannot climb above "C:", and an empty path is left as it is.
void shorten_path(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1 &&
        is_normalized_windows_drive_letter(url.path[0])) {
        return;
    }
    if (!url.path.empty()) url.path.pop_back();
}

// A set of ASCII bytes, for scanning ahead to where a state's run ends.
class ByteSet {
public:
    // The top two bits of a byte pick one of four 64-bit words and the low six bits pick the bit.
    // '?' (0x3F) is bit 63 of word 0; '@' (0x40) is bit 0 of word 1.
    constexpr explicit ByteSet(std::string_view bytes) {
        for (char c : bytes) bits_[static_cast<unsigned char>(c) >> 6] |= bit(c);
    }
    constexpr bool contains(char c) const {
        return (bits_[static_cast<unsigned char>(c) >> 6] & bit(c)) != 0;
    }
    // Index of the first byte of `s` at or after `from` in the set, or npos.
    std::size_t find_in(std::string_view s, std::size_t from) const {
        for (std::size_t i = from; i < s.size(); ++i) {
            if (contains(s[i])) return i;
        }
        return std::string_view::npos;
    }

private:
    static constexpr std::uint64_t bit(char c) {
        return std::uint64_t{1} << (static_cast<unsigned char>(c) & 63);
    }
    // Must start zeroed, because the constructor only ORs bits in.
    std::uint64_t bits_[4] = {};
};

constexpr ByteSet kTabOrNewline("\t\n\r");
// The Special variants add the backslash, which ends an authority or path segment only for special
// schemes. Each set must list the same bytes as the terminator tests of the state that scans with
// it.
constexpr ByteSet kSpecialAuthorityEnd("@/\\?#");
constexpr ByteSet kAuthorityEnd("@/?#");
constexpr ByteSet kSpecialSegmentEnd("/\\?#");
constexpr ByteSet kSegmentEnd("/?#");

// Replaces invalid UTF-8, strips leading and trailing C0 control or space,
// and removes every tab and newline.
std::string preprocess(std::string_view raw) {
    // Trimming takes everything up to 0x20, tabs and newlines included, so the later removal of
    // those cannot expose a new space at either end.
    std::size_t begin = 0;
    std::size_t end = raw.size();
    while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
    raw = raw.substr(begin, end - begin);
    // Declared outside the branch because `raw` becomes a view into it and is read until the end
    // of the function.
    std::string replaced;
    // Repair comes before the removal of tabs and newlines. With the order reversed, the two
    // halves of a character split by a tab, such as C3 09 A9, would join into a valid one instead
    // of being replaced.
    if (!detail::is_valid_utf8(raw)) {
        replaced = detail::to_valid_utf8(raw);
        raw = replaced;
    }
    std::string out;
    out.reserve(raw.size());
    // `raw` shrinks past each hit, so the search restarts at 0: "a\tb\nc" appends "a", then "b",
    // and the tail "c" follows after the loop.
    for (auto at = kTabOrNewline.find_in(raw, 0); at != std::string_view::npos;
         at = kTabOrNewline.find_in(raw, 0)) {
        out.append(raw.substr(0, at));
        raw.remove_prefix(at + 1);
    }
    out.append(raw);
    return out;
}

}  // namespace

// Runs the machine over the cleaned input and returns the URL, or the first error met. `base` may
// be null; the states that read it unchecked, relative and relative_slash, are entered only after
// a null check in no_scheme or scheme.
expected<Url, ParseError> parse(std::string_view raw_input, const Url* base) {
    const std::string input = preprocess(raw_input);
    // Signed, because the pointer is compared with it while it may be -1; an unsigned comparison
    // would turn that into a huge value and end the loop.
    const auto n = static_cast<std::ptrdiff_t>(input.size());

    Url url;
    // Every place that sets url.scheme must update this too, or backslashes and hosts would be
    // treated by the wrong rules.
    bool special = false;  // url.is_special(), kept in step with url.scheme
    State state = State::scheme_start;
    // Shared by the states that collect text, so a state clears it before handing over. The
    // exception is file_host, which leaves a drive letter in it for the path state.
    std::string buffer;
    bool at_sign_seen = false;
    // Keeps the colons of an IPv6 host such as "[::1]:80" from being taken for the start of the
    // port; only the one after "]" is.
    bool inside_brackets = false;
    bool password_token_seen = false;

    // `p` is the Standard's pointer; it may step back to -1 before moving on.
    for (std::ptrdiff_t p = 0;; ++p) {
        const int c = p < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(p)]) : kEof;
        const auto next_is = [&](char ch) { return p + 1 < n && input[p + 1] == ch; };
        const auto rest = [&]() {
            return std::string_view(input).substr(static_cast<std::size_t>(p));
        };
        // The bytes from the pointer up to `end` (npos: up to the end of input).
        const auto run_until = [&](std::size_t end) {
            return rest().substr(
                0, end == std::string::npos ? end : end - static_cast<std::size_t>(p));
        };

        // The loop adds 1 to `p` after each case. A `--p` cancels that, so the next state sees the
        // same byte, or kEof again; a `++p` skips one byte more. Cases that take a whole run stop
        // on its last byte for the same reason.
        switch (state) {
            case State::scheme_start:
                if (is_ascii_alpha(c)) {
                    buffer += ascii_lower(c);
                    state = State::scheme;
                } else {
                    state = State::no_scheme;
                    --p;
                }
                break;

            case State::scheme:
                if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
                    buffer += ascii_lower(c);
                } else if (c == ':') {
                    // A moved-from string has an unspecified value, so the buffer is cleared
                    // explicitly before the next state appends to it.
                    url.scheme = std::move(buffer);
                    buffer.clear();
                    special = is_special_scheme(url.scheme);
                    // Tested before the comparison with the base, because the file state does its
                    // own merging with a file base.
                    if (url.scheme == "file") {
                        state = State::file;
                    } else if (special && base != nullptr && base->scheme == url.scheme) {
                        state = State::special_relative_or_authority;
                    } else if (special) {
                        state = State::special_authority_slashes;
                    } else if (next_is('/')) {
                        state = State::path_or_authority;
                        ++p;
                    } else {
                        // An opaque path is kept as a single string in path[0], which must exist
                        // before the opaque_path state appends to it.
                        url.has_opaque_path = true;
                        url.path.assign(1, std::string());
                        state = State::opaque_path;
                    }
                } else {
                    // Not a scheme after all: start over without one.
                    buffer.clear();
                    // In "foo/bar" the '/' rules out a scheme; `p` becomes -1 so that the loop's
                    // increment rereads from the first byte. Input that ends before a ':' comes
                    // this way too.
                    state = State::no_scheme;
                    p = -1;
                }
                break;

            case State::no_scheme:
                // An opaque base has no segments to resolve against, so it accepts nothing but a
                // fragment: with base "mailto:x", "#f" works while "y" and an empty input fail.
                if (base == nullptr || (base->has_opaque_path && c != '#')) {
                    return fail("relative URL without a base");
                } else if (base->has_opaque_path && c == '#') {
                    url.scheme = base->scheme;
                    special = is_special_scheme(url.scheme);
                    url.has_opaque_path = true;
                    url.path = base->path;
                    url.query = base->query;
                    url.fragment.emplace();
                    state = State::fragment;
                } else if (base->scheme != "file") {
                    state = State::relative;
                    --p;
                } else {
                    state = State::file;
                    --p;
                }
                break;

            case State::special_relative_or_authority:
                if (c == '/' && next_is('/')) {
                    state = State::special_authority_ignore_slashes;
                    ++p;
                } else {
                    state = State::relative;
                    --p;
                }
                break;

            case State::path_or_authority:
                if (c == '/') {
                    state = State::authority;
                } else {
                    state = State::path;
                    --p;
                }
                break;

            case State::relative:
                url.scheme = base->scheme;
                special = is_special_scheme(url.scheme);
                if (c == '/' || (special && c == '\\')) {
                    state = State::relative_slash;
                } else {
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    url.path = base->path;
                    url.query = base->query;
                    // '?' replaces the copied query, '#' keeps it, and an empty reference keeps
                    // path and query alike. The base's fragment is not copied in any case. Other
                    // text drops the query and the last segment: "c" against "/a/b?q" gives
                    // "/a/c".
                    if (c == '?') {
                        url.query.emplace();
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment.emplace();
                        state = State::fragment;
                    } else if (c != kEof) {
                        url.query.reset();
                        shorten_path(url);
                        state = State::path;
                        --p;
                    }
                }
                break;

            case State::relative_slash:
                if (special && (c == '/' || c == '\\')) {
                    state = State::special_authority_ignore_slashes;
                } else if (c == '/') {
                    state = State::authority;
                } else {
                    // The base's path is left out here, as a leading slash starts again from the
                    // root.
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    state = State::path;
                    --p;
                }
                break;

            case State::special_authority_slashes:
                // Both branches end in the same state, so missing slashes are tolerated: "http:h"
                // without a base still gives the host "h".
                state = State::special_authority_ignore_slashes;
                if (c == '/' && next_is('/')) {
                    ++p;
                } else {
                    --p;
                }
                break;

            case State::special_authority_ignore_slashes:
                // Any number of slashes or backslashes is skipped. At the end of input the
                // authority and host states still run, and the latter reports the missing host.
                if (c != '/' && c != '\\') {
                    state = State::authority;
                    --p;
                }
                break;

            case State::authority:
                if (c == '@') {
                    // A second "@" belongs to the userinfo, encoded.
                    if (at_sign_seen) (password_token_seen ? url.password : url.username) += "%40";
                    at_sign_seen = true;
                    // The first ':' separates username from password; later ones are encoded, so
                    // "u:p:q@h" gives "u" and "p%3Aq". The flag outlives this loop, so text after
                    // a further '@' continues the password once one has begun.
                    for (char ch : buffer) {
                        if (ch == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        percent_encode_byte(password_token_seen ? url.password : url.username,
                                            static_cast<unsigned char>(ch), EncodeSet::userinfo);
                    }
                    buffer.clear();
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) return fail("missing host");
                    // Go back and read the text since the last "@" as the host.
                    p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::host;
                } else {
                    // Up to the next "@" or end of the authority at once.
                    const auto end = (special ? kSpecialAuthorityEnd : kAuthorityEnd)
                                         .find_in(input, static_cast<std::size_t>(p));
                    // Never empty, because the branches above have taken each byte of the end set.
                    // An empty run would move `p` back by one and the loop would repeat this byte
                    // forever.
                    const auto run = run_until(end);
                    buffer.append(run);
                    p += static_cast<std::ptrdiff_t>(run.size()) - 1;
                }
                break;

            case State::host:
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return fail("missing host");
                    auto host =
                        detail::parse_host(buffer, special ? HostKind::domain : HostKind::opaque);
                    if (!host) return unexpected(std::move(host.error()));
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special && c == '\\')) {
                    // Leaves the terminator for path_start, which has to know whether a path,
                    // query or fragment follows.
                    --p;
                    if (special && buffer.empty()) return fail("missing host");
                    auto host =
                        detail::parse_host(buffer, special ? HostKind::domain : HostKind::opaque);
                    if (!host) return unexpected(std::move(host.error()));
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::path_start;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += static_cast<char>(c);
                }
                break;

            case State::port:
                if (is_ascii_digit(c)) {
                    buffer += static_cast<char>(c);
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special && c == '\\')) {
                    if (!buffer.empty()) {
                        unsigned long port = 0;
                        for (char d : buffer) {
                            port = port * 10 + static_cast<unsigned long>(d - '0');
                            // Checked after every digit, so the value cannot exceed 655359 and a
                            // long run of digits cannot overflow it. Leading zeros do no harm:
                            // "0080" is 80.
                            if (port > 65535) return fail("port out of range");
                        }
                        if (default_port(url.scheme) == port) {
                            url.port.reset();
                        } else {
                            url.port = static_cast<std::uint16_t>(port);
                        }
                        buffer.clear();
                    }
                    state = State::path_start;
                    --p;
                } else {
                    return fail("invalid port");
                }
                break;

            case State::file:
                url.scheme = "file";
                special = true;
                // A file URL has a host that is present but empty, as opposed to none; a file base
                // or the file_host state may replace it.
                url.host.emplace();
                if (c == '/' || c == '\\') {
                    state = State::file_slash;
                } else if (base != nullptr && base->scheme == "file") {
                    url.host = base->host;
                    url.path = base->path;
                    url.query = base->query;
                    if (c == '?') {
                        url.query.emplace();
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment.emplace();
                        state = State::fragment;
                    } else if (c != kEof) {
                        url.query.reset();
                        if (!starts_with_windows_drive_letter(rest())) {
                            shorten_path(url);
                        } else {
                            url.path.clear();
                        }
                        state = State::path;
                        --p;
                    }
                } else {
                    state = State::path;
                    --p;
                }
                break;

            case State::file_slash:
                if (c == '/' || c == '\\') {
                    state = State::file_host;
                } else {
                    if (base != nullptr && base->scheme == "file") {
                        url.host = base->host;
                        if (!starts_with_windows_drive_letter(rest()) && !base->path.empty() &&
                            is_normalized_windows_drive_letter(base->path[0])) {
                            url.path.push_back(base->path[0]);
                        }
                    }
                    state = State::path;
                    --p;
                }
                break;

            case State::file_host:
                // ':' does not end the host here, so there is no port state for file URLs and
                // "h:80" would go to parse_host whole.
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p;
                    if (is_windows_drive_letter(buffer)) {
                        // "file://C:/": a drive letter, not a host. The buffer
                        // carries on as the first path segment.
                        state = State::path;
                    } else if (buffer.empty()) {
                        url.host.emplace();
                        state = State::path_start;
                    } else {
                        auto host = detail::parse_host(buffer, HostKind::domain);
                        if (!host) return unexpected(std::move(host.error()));
                        if (*host == "localhost") host->clear();
                        url.host = std::move(*host);
                        buffer.clear();
                        state = State::path_start;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::path_start:
                if (special) {
                    state = State::path;
                    if (c != '/' && c != '\\') --p;
                } else if (c == '?') {
                    url.query.emplace();
                    state = State::query;
                } else if (c == '#') {
                    url.fragment.emplace();
                    state = State::fragment;
                } else if (c != kEof) {
                    state = State::path;
                    if (c != '/') --p;
                }
                break;

            case State::path:
                if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
                    const bool slash = c == '/' || (special && c == '\\');
                    // Dot segments are resolved as they close. Without a slash after them they
                    // leave an empty last segment, which keeps the trailing slash: "/a/b/.."
                    // becomes "/a/", while "/a/b/../c" becomes "/a/c".
                    if (is_double_dot_segment(buffer)) {
                        shorten_path(url);
                        if (!slash) url.path.emplace_back();
                    } else if (is_single_dot_segment(buffer)) {
                        if (!slash) url.path.emplace_back();
                    } else {
                        // Only the first segment can be a drive letter. '|' is not in the path
                        // encode set, so "C|" arrives here unencoded and becomes "C:".
                        if (url.scheme == "file" && url.path.empty() &&
                            is_windows_drive_letter(buffer)) {
                            buffer[1] = ':';
                        }
                        url.path.push_back(std::move(buffer));
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.query.emplace();
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment.emplace();
                        state = State::fragment;
                    }
                } else {
                    // The rest of the segment at once, as the steps above
                    // would append it byte by byte.
                    const auto end = (special ? kSpecialSegmentEnd : kSegmentEnd)
                                         .find_in(input, static_cast<std::size_t>(p));
                    const auto run = run_until(end);
                    // The path set leaves '%' alone, so escapes already in the input are not
                    // encoded twice.
                    detail::percent_encode_append(buffer, run, EncodeSet::path);
                    p += static_cast<std::ptrdiff_t>(run.size()) - 1;
                }
                break;

            case State::opaque_path:
                if (c == '?') {
                    url.query.emplace();
                    state = State::query;
                } else if (c == '#') {
                    url.fragment.emplace();
                    state = State::fragment;
                } else if (c == ' ') {
                    // A space just before the query or fragment is encoded, so
                    // that it survives a round trip through href.
                    url.path[0] += (next_is('?') || next_is('#')) ? "%20" : " ";
                } else if (c != kEof) {
                    percent_encode_byte(url.path[0], static_cast<unsigned char>(c),
                                        EncodeSet::c0_control);
                }
                break;

            case State::query:
                if (c == '#') {
                    url.fragment.emplace();
                    state = State::fragment;
                } else if (c != kEof) {
                    // Up to the fragment at once, as byte by byte.
                    const auto end = input.find('#', static_cast<std::size_t>(p));
                    const auto run = run_until(end);
                    // Each transition into this state calls url.query.emplace() first, so the
                    // dereference is valid; the fragment state depends on the same rule. The
                    // special set also encodes "'", as %27.
                    detail::percent_encode_append(
                        *url.query, run, special ? EncodeSet::special_query : EncodeSet::query);
                    p += static_cast<std::ptrdiff_t>(run.size()) - 1;
                }
                break;

            case State::fragment:
                if (c != kEof) {
                    // The rest of the input at once, as byte by byte.
                    detail::percent_encode_append(*url.fragment, rest(), EncodeSet::fragment);
                    // The loop's increment brings `p` to `n`, so one last pass with kEof ends the
                    // parse.
                    p = n - 1;
                }
                break;
        }
        // Tested after the switch so that kEof is processed before leaving. A case that steps back
        // at kEof leaves `p` at n - 1, which gives the next state its own turn at the end of
        // input.
        if (p >= n) break;
    }
    return url;
}

// The base is parsed first and must be absolute; if it fails, the call fails even when `input`
// would not need a base. The parsed base is a local that outlives the inner call reading it
// through the pointer.
expected<Url, ParseError> parse(std::string_view input, std::string_view base) {
    auto base_url = parse(base, static_cast<const Url*>(nullptr));
    if (!base_url) return unexpected(ParseError{"invalid base URL: " + base_url.error().message});
    return parse(input, &*base_url);
}

}  // namespace orrimba::url

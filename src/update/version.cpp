/*
 * Parses Semantic Versioning text into Version, writes it back and defines a total order over
 * versions. parse_version() cuts off build metadata and pre-release first, then reads three
 * numbers and checks the identifier lists, giving nullopt at the first violation. compare() goes
 * through the parts from major to build and stops at the first difference; the operators in the
 * header rest on it, so equality includes build metadata. The functions keep no shared state.
 */
#include "update/version.hpp"

#include <algorithm>
#include <charconv>

namespace orrimba::update {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// The emptiness test is needed because all_of is true for an empty range.
bool is_numeric(std::string_view s) { return !s.empty() && std::ranges::all_of(s, is_digit); }

std::optional<std::uint64_t> parse_number(std::string_view s) {
    if (!is_numeric(s)) return std::nullopt;
    // "0" is a number, "01" is not.
    if (s.size() > 1 && s[0] == '0') return std::nullopt;
    std::uint64_t value = 0;
    // A value above 64 bits, such as 18446744073709551616, gives an error code and so makes the
    // version invalid instead of wrapping.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// Splits at "."; nullopt when an identifier is empty or holds a character
// outside [0-9A-Za-z-], or (pre-release only) is numeric with a leading zero.
std::optional<std::vector<std::string>> parse_identifiers(std::string_view s, bool pre_release) {
    std::vector<std::string> out;
    while (true) {
        // "rc.1" yields "rc" and "1". After a trailing dot the rest is empty, so the next round
        // finds an empty identifier and refuses "rc.".
        std::size_t dot = s.find('.');
        std::string_view id = s.substr(0, dot);
        if (id.empty() || !std::ranges::all_of(id, is_identifier_char)) return std::nullopt;
        if (pre_release && is_numeric(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
        out.emplace_back(id);
        if (dot == std::string_view::npos) return out;
        s.remove_prefix(dot + 1);
    }
}

std::string_view without_leading_zeros(std::string_view s) {
    // "007" gives "7" and "000" keeps its last "0". `s` must not be empty, or size() - 1 would
    // wrap; callers pass text that is_numeric() accepted.
    std::size_t i = s.find_first_not_of('0');
    return i == std::string_view::npos ? s.substr(s.size() - 1) : s.substr(i);
}

// Numeric identifiers compare by value, however long they are; build
// metadata may carry leading zeros, which then break the tie so that the
// order stays total.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
    std::string_view va = without_leading_zeros(a);
    std::string_view vb = without_leading_zeros(b);
    // Without leading zeros, more digits mean a larger value ("10" over "9"), and equal lengths
    // compare correctly as text. No conversion takes place, so nothing can overflow. "007" and "7"
    // tie on value and the longer one ranks higher.
    if (auto c = va.size() <=> vb.size(); c != 0) return c;
    if (auto c = va <=> vb; c != 0) return c;
    return a.size() <=> b.size();
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        bool na = is_numeric(a[i]);
        bool nb = is_numeric(b[i]);
        std::strong_ordering c = std::strong_ordering::equal;
        if (na && nb) {
            c = compare_numeric(a[i], b[i]);
        } else if (na != nb) {
            // Numeric identifiers have lower precedence than alphanumeric ones.
            c = na ? std::strong_ordering::less : std::strong_ordering::greater;
        } else {
            // Plain ASCII order: upper case sorts before lower case, so "Beta" is less than
            // "alpha".
            c = a[i].compare(b[i]) <=> 0;
        }
        if (c != 0) return c;
    }
    // When one list is a prefix of the other, the shorter ranks lower: alpha before alpha.1.
    return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& ids) {
    std::string out;
    for (const std::string& id : ids) {
        // An empty `out` marks the first identifier, which works because parsed identifiers are
        // never empty.
        if (!out.empty()) out += '.';
        out += id;
    }
    return out;
}

}  // namespace

std::string Version::to_string() const {
    std::string out =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) out += "-" + join(pre_release);
    if (!build.empty()) out += "+" + join(build);
    return out;
}

std::optional<Version> parse_version(std::string_view text) {
    std::string_view build_text;
    bool has_build = false;
    // The "+" must be cut first, since build metadata may hold a "-": in "1.0.0+a-b" the dash is
    // no pre-release mark. A second "+" stays in the build text and is refused there.
    if (std::size_t plus = text.find('+'); plus != std::string_view::npos) {
        build_text = text.substr(plus + 1);
        text = text.substr(0, plus);
        // The flag tells "1.0.0+" from "1.0.0": both have an empty build text, but the first is
        // invalid.
        has_build = true;
    }
    std::string_view pre_text;
    bool has_pre = false;
    if (std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        pre_text = text.substr(dash + 1);
        text = text.substr(0, dash);
        has_pre = true;
    }

    Version v;
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        std::size_t dot = i < 2 ? text.find('.') : text.size();
        if (dot == std::string_view::npos) return std::nullopt;
        auto n = parse_number(text.substr(0, dot));
        if (!n) return std::nullopt;
        *fields[i] = *n;
        text.remove_prefix(i < 2 ? dot + 1 : dot);
    }
    if (has_pre) {
        auto ids = parse_identifiers(pre_text, true);
        if (!ids) return std::nullopt;
        v.pre_release = std::move(*ids);
    }
    if (has_build) {
        auto ids = parse_identifiers(build_text, false);
        if (!ids) return std::nullopt;
        v.build = std::move(*ids);
    }
    return v;
}

std::string_view strip_v_prefix(std::string_view text) {
    // Lower-case "v" only. Text made of nothing else becomes empty, which parse_version() refuses.
    std::size_t i = text.find_first_not_of('v');
    return i == std::string_view::npos ? std::string_view{} : text.substr(i);
}

std::strong_ordering compare(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // Handled apart because compare_identifiers() would rank the empty list lower, whereas 1.0.0
    // must come after 1.0.0-rc.1.
    if (a.pre_release.empty() != b.pre_release.empty()) {
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    if (auto c = compare_identifiers(a.pre_release, b.pre_release); c != 0) return c;
    if (a.build.empty() != b.build.empty()) {
        return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return compare_identifiers(a.build, b.build);
}

}  // namespace orrimba::update

// Semantic Versioning 2.0.0 versions and the order in which the updater
// compares them.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orrimba::update {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers, empty when none
    std::vector<std::string> build;        // dot-separated identifiers, empty when none

    std::string to_string() const;
};

// Strict SemVer 2.0.0 text: no leading zeros in numbers, no empty
// identifiers, no surrounding white space. nullopt for anything else.
std::optional<Version> parse_version(std::string_view text);

// `text` without its leading "v" characters ("vv1.2.0" -> "1.2.0").
std::string_view strip_v_prefix(std::string_view text);

// Precedence of SemVer 2.0.0 (major, minor, patch, then pre-release, a
// version without one ranking above the same version with one), then build
// metadata as a final tie-break: none ranks below some, identifiers compare
// like pre-release identifiers. Two versions are equal only when every part
// is the same, so an update is offered for 1.0.0+2 over 1.0.0.
std::strong_ordering compare(const Version& a, const Version& b);

inline bool operator==(const Version& a, const Version& b) { return compare(a, b) == 0; }
inline std::strong_ordering operator<=>(const Version& a, const Version& b) {
    return compare(a, b);
}

}  // namespace orrimba::update

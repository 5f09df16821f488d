// UTS #46 processing as the URL Standard's "domain to ASCII" asks for it:
// ToASCII with UseSTD3ASCIIRules=false, CheckHyphens=false, CheckBidi=true,
// CheckJoiners=true, Transitional_Processing=false, VerifyDnsLength=false and
// IgnoreInvalidPunycode=false. Our own code and tables (idna_tables.cpp), the
// same on every system. Not part of the public interface.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/expected.hpp"

namespace orrimba::url::detail {

// The ASCII form of a domain given as UTF-8 (ill-formed sequences read as
// U+FFFD), or why UTS #46 refuses it.
expected<std::string, std::string> uts46_to_ascii(std::string_view domain);

// The pieces, for the tests.

// RFC 3492 Punycode of a label (without "xn--"); nothing on overflow.
std::optional<std::string> punycode_encode(std::u32string_view label);
// Nothing when `text` is not well-formed Punycode or decodes to a surrogate
// or past U+10FFFF.
std::optional<std::u32string> punycode_decode(std::string_view text);

// Normalization Form C.
std::u32string to_nfc(std::u32string_view text);

}  // namespace orrimba::url::detail

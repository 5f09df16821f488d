// The Unicode data of the UTS #46 processing (idna.cpp), made by
// tools/idna/gen_idna_tables.py into idna_tables.cpp. Every table is sorted by
// code point and searched by binary search; ranges run from one start to the
// next. The enum values are the numbers the generator writes.
#pragma once

#include <cstdint>
#include <span>

namespace orrimba::url::detail::idna_tables {

// UTS #46 mapping with UseSTD3ASCIIRules=false and non-transitional
// processing (deviations are valid). kMappingStarts[i] starts a range whose
// kMappingValues[i] holds the kind in its low 3 bits and above them:
// - delta: a signed 29-bit difference to the one code point mapped to;
// - string: offset (16 bits) and then length (5 bits) in kMappingText;
// - alternate: even offsets from the range's start map to the next code
//   point, odd ones are valid (upper and lower case pairs).
enum class MapKind : std::uint8_t { valid, ignored, disallowed, delta, string, alternate };
extern const std::span<const std::uint32_t> kMappingStarts;
extern const std::span<const std::uint32_t> kMappingValues;
extern const std::span<const char32_t> kMappingText;

// (start << 8) | Canonical_Combining_Class.
extern const std::span<const std::uint32_t> kCombiningClasses;
// (code point << 32) | (offset << 8) | length of its full canonical
// decomposition in kDecompositionText. Hangul syllables are left to the
// algorithm.
extern const std::span<const std::uint64_t> kDecompositions;
extern const std::span<const char32_t> kDecompositionText;
// (first << 42) | (second << 21) | primary composite, without the
// composition exclusions.
extern const std::span<const std::uint64_t> kCompositions;
// Where General_Category=Mark starts and stops in turn: a code point is a mark
// when the number of boundaries at or below it is odd.
extern const std::span<const std::uint32_t> kMarkBoundaries;

// Boundaries, read the same way, of the code points that NFC may change or
// move: Canonical_Combining_Class > 0 or NFC_Quick_Check No or Maybe. Text
// without them is in NFC.
extern const std::span<const std::uint32_t> kNfcUnstableBoundaries;

enum class JoiningType : std::uint8_t { U, D, L, R, T, C };
// (start << 3) | JoiningType.
extern const std::span<const std::uint32_t> kJoiningTypes;

// The Bidi_Class values RFC 5893 names; `other` stands for the rest (B, S, WS
// and the embedding, override and isolate controls), which no rule allows.
enum class BidiClass : std::uint8_t { L, R, AL, EN, ES, ET, AN, CS, NSM, BN, ON, other };
// (start << 4) | BidiClass.
extern const std::span<const std::uint32_t> kBidiClasses;

}  // namespace orrimba::url::detail::idna_tables

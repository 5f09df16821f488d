// UTS #46 ToASCII (Unicode 15.0) with the URL Standard's flags: map, NFC,
// split on U+002E, decode "xn--" labels, check each label, encode.
#include "url/idna.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "url/idna_tables.hpp"
#include "util/utf8.hpp"

namespace orrimba::url::detail {
namespace {

namespace tables = idna_tables;
using tables::BidiClass;
using tables::JoiningType;
using tables::MapKind;

// Index of the range holding `cp` in a table of (start << shift) | value.
template <typename T>
std::size_t range_index(std::span<const T> table, char32_t cp, unsigned shift) {
    // With all value bits set, the key sorts behind an entry that starts exactly at `cp`. For a
    // shift of 8 and U+0301 it is 0x301FF, so upper_bound stops just after the range that holds
    // the code point.
    const auto key = (static_cast<T>(cp) << shift) | ((T{1} << shift) - 1);
    const auto it = std::upper_bound(table.begin(), table.end(), key);
    return static_cast<std::size_t>(it - table.begin()) - 1;  // entry 0 starts at U+0000
}

// Start and value share one table entry, the value in its low `shift` bits.
template <typename T>
unsigned range_value(std::span<const T> table, char32_t cp, unsigned shift) {
    return static_cast<unsigned>(table[range_index(table, cp, shift)] & ((T{1} << shift) - 1));
}

// ---- mapping ------------------------------------------------------------------

enum class Status : std::uint8_t { valid, ignored, disallowed, mapped };

// A non-empty `text` takes precedence; uts46_to_ascii uses `to` only when `text` is empty.
struct Mapping {
    Status status;
    char32_t to = 0;             // mapped to one code point
    std::u32string_view text{};  // or to these
};

Mapping look_up(char32_t cp) {
    // ASCII is answered without the table: capitals map to small letters and everything else is
    // valid. Characters a domain may not hold are left to domain_to_ascii in host.cpp.
    if (cp < 0x80) {
        if (cp >= 'A' && cp <= 'Z') return {Status::mapped, cp + 0x20};
        return {Status::valid};
    }
    const auto& starts = tables::kMappingStarts;
    const auto i = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), cp) -
                                            starts.begin()) -
                   1;
    // The low three bits hold the kind of mapping, and the kind decides how the other bits are
    // read.
    const std::uint32_t value = tables::kMappingValues[i];
    switch (static_cast<MapKind>(value & 7)) {
        case MapKind::valid:
            return {Status::valid};
        case MapKind::ignored:
            return {Status::ignored};
        case MapKind::disallowed:
            return {Status::disallowed};
        case MapKind::delta: {
            // Sign-extend the 29-bit difference.
            const auto delta = static_cast<std::int32_t>(value) >> 3;
            return {Status::mapped, static_cast<char32_t>(static_cast<std::int32_t>(cp) + delta)};
        }
        case MapKind::string: {
            // The offset takes bits 3 to 18 and the length bits 19 to 23, so a replacement has at
            // most 31 code points.
            const std::size_t offset = (value >> 3) & 0xFFFF;
            const std::size_t length = (value >> 19) & 0x1F;
            return {Status::mapped, 0,
                    std::u32string_view(tables::kMappingText.data() + offset, length)};
        }
        case MapKind::alternate:
            // One range covers alternating pairs. If it starts at U+0100, then U+0100 maps to
            // U+0101, and U+0101, at an odd distance, is valid as it is.
            if (((cp - starts[i]) & 1) == 0) return {Status::mapped, cp + 1};
            return {Status::valid};
    }
    return {Status::disallowed};
}

// ---- normalisation --------------------------------------------------------------

constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
constexpr char32_t kLCount = 19, kVCount = 21, kTCount = 28;
// 21 * 28 = 588 syllables for each leading consonant, and 19 * 588 = 11172 in all.
constexpr char32_t kNCount = kVCount * kTCount, kSCount = kLCount * kNCount;

// No code point below U+0300 has a class other than 0, so most text never reaches the table.
unsigned combining_class(char32_t cp) {
    if (cp < 0x300) return 0;
    return range_value(tables::kCombiningClasses, cp, 8);
}

// Text from the table is appended without being decomposed again, so the table has to hold full
// decompositions.
void append_decomposition(std::u32string& out, char32_t cp) {
    if (cp < 0xC0) {
        out += cp;
        return;
    }
    if (cp >= kSBase && cp < kSBase + kSCount) {
        // Hangul syllables are computed. U+AC01 gives s = 1, hence U+1100, U+1161 and, as 1 % 28
        // is not 0, U+11A8.
        const char32_t s = cp - kSBase;
        out += kLBase + s / kNCount;
        out += kVBase + (s % kNCount) / kTCount;
        if (s % kTCount != 0) out += kTBase + s % kTCount;
        return;
    }
    const auto& table = tables::kDecompositions;
    const std::uint64_t key = std::uint64_t{cp} << 32;
    const auto it = std::lower_bound(table.begin(), table.end(), key);
    // An entry holds the code point above bit 32, then a 24-bit offset and an 8-bit length. The
    // key has zeros there, so lower_bound finds the entry of `cp` if there is one; otherwise the
    // code point stands for itself.
    if (it == table.end() || (*it >> 32) != cp) {
        out += cp;
        return;
    }
    const std::size_t offset = (*it >> 8) & 0xFFFFFF;
    const std::size_t length = *it & 0xFF;
    out.append(tables::kDecompositionText.data() + offset, length);
}

// The primary composite of a pair, or 0.
char32_t compose(char32_t first, char32_t second) {
    // Hangul composes in two steps: U+1100 and U+1161 give U+AC00, and that with U+11A8 gives
    // U+AC01. The second step needs a syllable without a trailing consonant, and excludes kTBase
    // itself, which stands for none.
    if (first >= kLBase && first < kLBase + kLCount && second >= kVBase &&
        second < kVBase + kVCount) {
        return kSBase + ((first - kLBase) * kVCount + (second - kVBase)) * kTCount;
    }
    if (first >= kSBase && first < kSBase + kSCount && (first - kSBase) % kTCount == 0 &&
        second > kTBase && second < kTBase + kTCount) {
        return first + (second - kTBase);
    }
    const auto& table = tables::kCompositions;
    // An entry packs first, second and composite in 21 bits each. The composite bits of the key
    // are zero, and the comparison below shifts them out.
    const std::uint64_t key = (std::uint64_t{first} << 42) | (std::uint64_t{second} << 21);
    const auto it = std::lower_bound(table.begin(), table.end(), key);
    if (it == table.end() || (*it >> 21) != (key >> 21)) return 0;
    return static_cast<char32_t>(*it & 0x1FFFFF);
}

// The boundaries alternate between the start of a range and the first code point after it, so an
// odd number of them at or below `cp` means inside. With 0x300 and 0x370, U+0300 passes one and is
// inside; U+0370 passes two and is outside.
bool between_boundaries(std::span<const std::uint32_t> boundaries, char32_t cp) {
    return ((std::upper_bound(boundaries.begin(), boundaries.end(), cp) - boundaries.begin()) &
            1) != 0;
}

bool is_mark(char32_t cp) { return between_boundaries(tables::kMarkBoundaries, cp); }

// A quick test that errs to one side: true lets uts46_to_ascii skip normalisation, while false
// only means that the text may change. label_error therefore confirms a false with to_nfc.
bool is_nfc(std::u32string_view text) {
    return std::none_of(text.begin(), text.end(), [](char32_t c) {
        return c >= 0x300 && between_boundaries(tables::kNfcUnstableBoundaries, c);
    });
}

JoiningType joining_type(char32_t cp) {
    return static_cast<JoiningType>(range_value(tables::kJoiningTypes, cp, 3));
}

BidiClass bidi_class(char32_t cp) {
    return static_cast<BidiClass>(range_value(tables::kBidiClasses, cp, 4));
}

// One bit for each class, so that bidi_ok can test sets of classes with masks. The table values
// have four bits, which fits an unsigned.
constexpr unsigned bit(BidiClass c) { return 1u << static_cast<unsigned>(c); }

// ---- labels -----------------------------------------------------------------------

constexpr unsigned kVirama = 9;

bool is_ascii(std::u32string_view label) {
    return std::all_of(label.begin(), label.end(), [](char32_t c) { return c < 0x80; });
}

// The lower-case form is enough: the text being split is already mapped, and a capital in a
// decoded label fails the look_up test in label_error.
bool starts_with_xn(std::u32string_view label) {
    return label.size() >= 4 && label[0] == 'x' && label[1] == 'n' && label[2] == '-' &&
           label[3] == '-';
}

// RFC 5892 Appendix A.1 and A.2 (CONTEXTJ).
bool joiners_ok(std::u32string_view label) {
    for (std::size_t i = 0; i < label.size(); ++i) {
        const char32_t c = label[i];
        if (c != 0x200C && c != 0x200D) continue;
        // Directly after a virama both joiners are allowed. For U+200D that is the only way to
        // pass; U+200C may also stand between two letters that join across it.
        if (i > 0 && combining_class(label[i - 1]) == kVirama) continue;
        if (c == 0x200D) return false;
        // Transparent code points are skipped on both sides. The nearest other one must join
        // towards the joiner, type L or D before it and R or D after it; reaching the edge of the
        // label fails.
        std::size_t before = i;
        while (before > 0 && joining_type(label[before - 1]) == JoiningType::T) --before;
        if (before == 0) return false;
        const auto left = joining_type(label[before - 1]);
        if (left != JoiningType::L && left != JoiningType::D) return false;
        std::size_t after = i + 1;
        while (after < label.size() && joining_type(label[after]) == JoiningType::T) ++after;
        if (after == label.size()) return false;
        const auto right = joining_type(label[after]);
        if (right != JoiningType::R && right != JoiningType::D) return false;
    }
    return true;
}

// RFC 5893 section 2, for each label of a bidi domain name.
bool bidi_ok(std::u32string_view label) {
    if (label.empty()) return true;
    const BidiClass first = bidi_class(label.front());
    unsigned seen = 0;
    for (char32_t c : label) seen |= bit(bidi_class(c));
    // Trailing non-spacing marks do not count as the end of the label. The scan stops at the first
    // code point, so `end` is at least 1.
    std::size_t end = label.size();
    while (end > 1 && bidi_class(label[end - 1]) == BidiClass::NSM) --end;
    const BidiClass last = bidi_class(label[end - 1]);
    const unsigned last_bit = bit(last);
    if (first == BidiClass::R || first == BidiClass::AL) {
        constexpr unsigned allowed = bit(BidiClass::R) | bit(BidiClass::AL) | bit(BidiClass::AN) |
                                     bit(BidiClass::EN) | bit(BidiClass::ES) | bit(BidiClass::CS) |
                                     bit(BidiClass::ET) | bit(BidiClass::ON) | bit(BidiClass::BN) |
                                     bit(BidiClass::NSM);
        constexpr unsigned ends =
            bit(BidiClass::R) | bit(BidiClass::AL) | bit(BidiClass::EN) | bit(BidiClass::AN);
        constexpr unsigned numbers = bit(BidiClass::EN) | bit(BidiClass::AN);
        // A right-to-left label may hold European or Arabic digits, but not both.
        return (seen & ~allowed) == 0 && (last_bit & ends) != 0 && (seen & numbers) != numbers;
    }
    if (first == BidiClass::L) {
        constexpr unsigned allowed = bit(BidiClass::L) | bit(BidiClass::EN) | bit(BidiClass::ES) |
                                     bit(BidiClass::CS) | bit(BidiClass::ET) | bit(BidiClass::ON) |
                                     bit(BidiClass::BN) | bit(BidiClass::NSM);
        constexpr unsigned ends = bit(BidiClass::L) | bit(BidiClass::EN);
        return (seen & ~allowed) == 0 && (last_bit & ends) != 0;
    }
    // A label that starts with any other class fails. In a bidi domain this includes one that
    // begins with a digit, such as "1a".
    return false;
}

// A single label for which this is true puts the whole domain under the bidi rule. ASCII holds
// none of these classes, so it skips the table.
bool is_rtl_label(std::u32string_view label) {
    constexpr unsigned rtl = bit(BidiClass::R) | bit(BidiClass::AL) | bit(BidiClass::AN);
    return std::any_of(label.begin(), label.end(),
                       [](char32_t c) { return c >= 0x80 && (bit(bidi_class(c)) & rtl) != 0; });
}

// Where a label's code points come from.
enum class Origin {
    mapping,        // valid as they are (the generator checks the table for it)
    normalisation,  // mapped, then changed by NFC
    punycode,       // decoded from an "xn--" label, not mapped nor normalised
};

// The criteria of UTS #46 section 4.1 but the bidi rule, which looks at the
// whole domain.
const char* label_error(std::u32string_view label, Origin origin) {
    // Empty labels are accepted, so "a..b" and a trailing dot pass. The return also keeps
    // label.front() below from being called on an empty view.
    if (label.empty()) return nullptr;
    if (origin == Origin::punycode) {
        // ASCII only would be another spelling of an ASCII label.
        if (is_ascii(label)) return "Punycode label of ASCII only";
        if (starts_with_xn(label)) return "label starts with \"xn--\"";
        // The full normalisation runs only when the quick test cannot rule out a change.
        if (!is_nfc(label) && to_nfc(label) != label) return "label not in NFC";
    }
    if (label.find(U'.') != std::u32string_view::npos) return "label contains a full stop";
    if (is_mark(label.front())) return "label starts with a combining mark";
    // A decoded label was never mapped, so a code point that look_up would map or drop is an error
    // here instead of being changed. Labels straight from the mapping skip the loop.
    if (origin != Origin::mapping) {
        for (char32_t c : label) {
            if (look_up(c).status != Status::valid) return "code point not valid in a label";
        }
    }
    if (!joiners_ok(label)) return "joiner out of context";
    return nullptr;
}

// Upper limit for the deltas and positions of both encoder and decoder; it keeps their 32-bit
// arithmetic from wrapping.
constexpr std::uint32_t kMaxInt = 0x7FFFFFFF;
// The parameters RFC 3492 fixes for Punycode. Encoder and decoder share them, and changing one
// would give names that other software cannot read.
constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
constexpr std::uint32_t kInitialBias = 72, kInitialN = 0x80;

// Sets the bias for the next delta from the size of this one. A first delta of 1400 with one point
// becomes 1400 / 700 = 2, then 2 + 2 / 1 = 4, and the bias is 36 * 4 / 42 = 3. The first delta is
// damped harder, as it tends to be much larger.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
        delta /= kBase - kTMin;
        k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

// The result stays between 1 and 26. With the initial bias of 72 the thresholds for k = 36, 72 and
// 108 are 1, 1 and 26.
std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
    if (k <= bias) return kTMin;
    if (k >= bias + kTMax) return kTMax;
    return k - bias;
}

// Digits 0 to 25 are 'a' to 'z' and 26 to 35 are '0' to '9'. decode_digit also takes capitals.
char encode_digit(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

int decode_digit(char c) {
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= '0' && c <= '9') return c - '0' + 26;
    return -1;
}

}  // namespace

// Decomposes everything, orders the combining marks, then composes within the same buffer.
std::u32string to_nfc(std::u32string_view text) {
    std::u32string d;
    d.reserve(text.size() + 8);
    for (char32_t c : text) append_decomposition(d, c);
    // Canonical ordering: a stable sort of each run of non-starters by class.
    for (std::size_t i = 1; i < d.size(); ++i) {
        const unsigned cc = combining_class(d[i]);
        if (cc == 0) continue;
        std::size_t j = i;
        while (j > 0) {
            const unsigned before = combining_class(d[j - 1]);
            // A starter stops the move, and so does an equal class, which keeps marks of the same
            // class in their order. Classes 230, 220 become 220, 230.
            if (before == 0 || before <= cc) break;
            std::swap(d[j - 1], d[j]);
            --j;
        }
    }
    if (d.empty()) return d;
    // Canonical composition.
    std::size_t starter = 0;
    unsigned last_class = combining_class(d[0]);
    bool have_starter = last_class == 0;
    if (!have_starter) last_class = 256;
    // The write position never passes the read position `i`, so composing in place does not
    // overwrite anything unread.
    std::size_t out = 1;
    for (std::size_t i = 1; i < d.size(); ++i) {
        const char32_t c = d[i];
        const unsigned cc = combining_class(c);
        // A code point can join the starter only if nothing kept in between blocks it: it follows
        // the starter directly, or the last one kept has a lower class. One that was composed is
        // not kept, so last_class stays as it was.
        if (have_starter && (last_class < cc || last_class == 0)) {
            if (const char32_t composite = compose(d[starter], c); composite != 0) {
                d[starter] = composite;
                continue;
            }
        }
        if (cc == 0) {
            // The starter is remembered by the place it is about to be written to, since later
            // composites replace it there.
            starter = out;
            have_starter = true;
        }
        last_class = cc;
        d[out++] = c;
    }
    d.resize(out);
    return d;
}

namespace {

// One delta as a generalized variable-length integer.
void append_delta(std::string& out, std::uint32_t q, std::uint32_t bias) {
    // Digits at or above the threshold continue the number and the first one below it ends it.
    // With q = 124 and a bias of 72 the digits are 19, 3 and 0, written "tda".
    for (std::uint32_t k = kBase;; k += kBase) {
        const std::uint32_t t = threshold(k, bias);
        if (q < t) break;
        out += encode_digit(t + (q - t) % (kBase - t));
        q = (q - t) / (kBase - t);
    }
    out += encode_digit(q);
}

// RFC 3492 section 6.3 as written: a scan of the label for each distinct
// code point, quick for the short labels of real names.
std::optional<std::string> encode_by_scans(std::u32string_view label, std::string& out,
                                           std::uint32_t basic) {
    std::uint32_t handled = basic, n = kInitialN, bias = kInitialBias;
    std::uint64_t delta = 0;
    while (handled < label.size()) {
        // Starts above the last code point, U+10FFFF, so the scan ends with the smallest one not
        // handled yet.
        char32_t m = 0x110000;
        for (char32_t c : label) {
            if (c >= n && c < m) m = c;
        }
        // Moving n up by one costs the decoder handled + 1 steps, one for each place it could
        // insert at. The sum is 64 bits wide, so it can be compared with the limit after the
        // addition.
        delta += std::uint64_t{m - n} * (handled + 1);
        if (delta > kMaxInt) return std::nullopt;
        n = m;
        for (char32_t c : label) {
            // Each smaller code point passed is one more position the decoder has to step over.
            if (c < n && ++delta > kMaxInt) return std::nullopt;
            if (c != n) continue;
            append_delta(out, static_cast<std::uint32_t>(delta), bias);
            bias = adapt(static_cast<std::uint32_t>(delta), handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
        ++delta;
        ++n;
    }
    return std::move(out);
}

// The same output with the smaller code points before a position counted in
// a Fenwick tree: the scans take quadratic time on long labels, which the
// URL Standard allows (VerifyDnsLength=false).
std::optional<std::string> encode_with_tree(std::u32string_view label, std::string& out,
                                            std::uint32_t basic) {
    std::vector<std::pair<char32_t, std::uint32_t>> extended;  // (code point, position)
    std::vector<std::uint32_t> tree(label.size() + 1);         // 1 where smaller than n
    // Fenwick update: `position & (~position + 1)` is the lowest set bit, 2 for 6, and adding it
    // leads to the next node that covers the position. The first increment is needed because the
    // tree counts from 1.
    const auto mark = [&tree](std::size_t position) {
        for (++position; position < tree.size(); position += position & (~position + 1)) {
            ++tree[position];
        }
    };
    // Counts the marked positions strictly before `position`, clearing the lowest set bit at each
    // step.
    const auto smaller_before = [&tree](std::size_t position) {
        std::uint32_t count = 0;
        for (; position > 0; position -= position & (~position + 1)) count += tree[position];
        return count;
    };
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] < 0x80) {
            // ASCII is below the first n, 0x80, so it counts as smaller from the start. The others
            // are marked once their own round is over.
            mark(i);
        } else {
            extended.emplace_back(label[i], static_cast<std::uint32_t>(i));
        }
    }
    // Order by code point, then by position, is the order in which the deltas are written.
    std::sort(extended.begin(), extended.end());
    std::uint32_t handled = basic, n = kInitialN, bias = kInitialBias;
    std::uint64_t delta = 0;
    for (std::size_t k = 0; k < extended.size();) {
        const char32_t m = extended[k].first;
        delta += std::uint64_t{m - n} * (handled + 1);
        if (delta > kMaxInt) return std::nullopt;
        n = m;
        // Each occurrence of n, in order: the code points smaller than n
        // since the previous one (or the start) count.
        const std::uint32_t smaller = handled;
        // `smaller` is a copy because `handled` grows during the round. At its start that is the
        // number of code points below m: the ASCII ones and those of earlier rounds.
        std::uint32_t counted = 0;
        std::size_t end = k;
        for (; end < extended.size() && extended[end].first == m; ++end) {
            const std::uint32_t here = smaller_before(extended[end].second);
            delta += here - counted;
            if (delta > kMaxInt) return std::nullopt;
            counted = here;
            append_delta(out, static_cast<std::uint32_t>(delta), bias);
            bias = adapt(static_cast<std::uint32_t>(delta), handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
        // The smaller ones after the last occurrence.
        delta += smaller - counted;
        if (delta > kMaxInt) return std::nullopt;
        // Marked only after the whole group, so that equal code points do not count one another as
        // smaller.
        for (; k < end; ++k) mark(extended[k].second);
        ++delta;
        ++n;
    }
    return std::move(out);
}

}  // namespace

std::optional<std::string> punycode_encode(std::u32string_view label) {
    // Keeps the sizes and handled + 1 within 32 bits in both encoders.
    if (label.size() >= kMaxInt) return std::nullopt;
    std::string out;
    for (char32_t c : label) {
        if (c < 0x80) out += static_cast<char>(c);
    }
    const auto basic = static_cast<std::uint32_t>(out.size());
    // The hyphen is written only after some ASCII: "bücher" gives "bcher-kva", but "ü" alone gives
    // "tda".
    if (basic > 0) out += '-';
    constexpr std::size_t kLongLabel = 256;
    // Both encoders give the same result; the length only chooses the faster one.
    return label.size() <= kLongLabel ? encode_by_scans(label, out, basic)
                                      : encode_with_tree(label, out, basic);
}

std::optional<std::u32string> punycode_decode(std::string_view text) {
    std::u32string out;
    // The last hyphen is the delimiter, since the ASCII part may hold hyphens of its own. One at
    // index 0 has no ASCII part before it, so it is read as a digit and fails.
    const auto delimiter = text.rfind('-');
    std::size_t in = 0;
    if (delimiter != std::string_view::npos && delimiter > 0) {
        for (std::size_t j = 0; j < delimiter; ++j) {
            const auto c = static_cast<unsigned char>(text[j]);
            if (c >= 0x80) return std::nullopt;
            out += c;
        }
        in = delimiter + 1;
    }
    std::uint32_t n = kInitialN, i = 0, bias = kInitialBias;
    while (in < text.size()) {
        const std::uint32_t old_i = i;
        std::uint32_t w = 1;
        for (std::uint32_t k = kBase;; k += kBase) {
            // Text that ends in the middle of a number is invalid.
            if (in >= text.size()) return std::nullopt;
            const int digit_value = decode_digit(text[in++]);
            if (digit_value < 0) return std::nullopt;
            const auto digit = static_cast<std::uint32_t>(digit_value);
            // Tested by division before the multiplication, so `i` cannot pass kMaxInt; the test
            // on `w` below does the same for the weight.
            if (digit > (kMaxInt - i) / w) return std::nullopt;
            i += digit * w;
            const std::uint32_t t = threshold(k, bias);
            if (digit < t) break;
            if (w > kMaxInt / (kBase - t)) return std::nullopt;
            w *= kBase - t;
        }
        const auto length = static_cast<std::uint32_t>(out.size() + 1);
        bias = adapt(i - old_i, length, old_i == 0);
        if (i / length > kMaxInt - n) return std::nullopt;
        // `i` counts insertion places and code points together: the quotient moves n on and the
        // remainder is the place. For "tda" it is 19 + 3 * 35 = 124 with length 1, so n becomes
        // 128 + 124 = 252, 'ü', at place 0.
        n += i / length;
        i %= length;
        // Surrogates and values above U+10FFFF are not scalar values, so no label can contain
        // them.
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
        out.insert(out.begin() + i, static_cast<char32_t>(n));
        // The next delta counts from just behind the inserted code point.
        ++i;
    }
    return out;
}

// The message of a failure does not reach the user of parse_host: domain_to_ascii reduces it to an
// empty result.
expected<std::string, std::string> uts46_to_ascii(std::string_view domain) {
    // Map.
    std::u32string mapped;
    mapped.reserve(domain.size());
    for (std::size_t pos = 0; pos < domain.size();) {
        const char32_t c = util::utf8::decode_next(domain, pos);
        const Mapping m = look_up(c);
        switch (m.status) {
            case Status::valid:
                mapped += c;
                break;
            case Status::ignored:
                break;
            case Status::disallowed:
                return unexpected(std::string("disallowed code point"));
            case Status::mapped:
                if (m.text.empty()) {
                    mapped += m.to;
                } else {
                    mapped += m.text;
                }
                break;
        }
    }
    // Normalise.
    const bool normalised = is_nfc(mapped);
    const std::u32string text = normalised ? std::move(mapped) : to_nfc(mapped);
    const Origin origin = normalised ? Origin::mapping : Origin::normalisation;

    // Break into labels and convert "xn--" ones.
    struct Label {
        // A view into `text`, which must stay unchanged until the labels are encoded. Empty for
        // other labels.
        std::u32string_view ascii_form;  // as written, when it was Punycode
        std::u32string unicode;
    };
    std::vector<Label> labels;
    bool bidi_domain = false;
    for (std::size_t start = 0;;) {
        // The split comes after mapping and normalisation, so a full stop that mapping produced
        // separates labels too.
        const auto dot = text.find(U'.', start);
        const std::u32string_view label = std::u32string_view(text).substr(
            start, dot == std::u32string::npos ? dot : dot - start);
        Label entry;
        Origin label_origin = origin;
        if (starts_with_xn(label)) {
            if (!is_ascii(label)) return unexpected(std::string("non-ASCII Punycode label"));
            std::string ascii(label.begin() + 4, label.end());
            auto decoded = punycode_decode(ascii);
            // A bare "xn--" decodes to nothing and is refused, although an ordinary empty label
            // passes.
            if (!decoded || decoded->empty()) return unexpected(std::string("invalid Punycode"));
            entry.ascii_form = label;
            entry.unicode = std::move(*decoded);
            label_origin = Origin::punycode;
        } else {
            entry.unicode = std::u32string(label);
        }
        if (const char* error = label_error(entry.unicode, label_origin)) {
            return unexpected(std::string(error));
        }
        bidi_domain = bidi_domain || is_rtl_label(entry.unicode);
        labels.push_back(std::move(entry));
        if (dot == std::u32string::npos) break;
        start = dot + 1;
    }
    // Waits until all labels are read, because a right-to-left label at the end also puts those
    // before it under the rule.
    if (bidi_domain) {
        for (const Label& label : labels) {
            if (!bidi_ok(label.unicode)) return unexpected(std::string("bidi rule"));
        }
    }

    // Encode.
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) out += '.';
        const Label& label = labels[i];
        // A label that came as Punycode is written back in its mapped spelling instead of being
        // encoded again. The others are copied if they are ASCII and encoded if not.
        const std::u32string_view source =
            label.ascii_form.empty() ? std::u32string_view(label.unicode) : label.ascii_form;
        if (is_ascii(source)) {
            for (char32_t c : source) out += static_cast<char>(c);
            continue;
        }
        const auto encoded = punycode_encode(source);
        if (!encoded) return unexpected(std::string("Punycode overflow"));
        out += "xn--";
        out += *encoded;
    }
    return out;
}

}  // namespace orrimba::url::detail

// Our UTS #46 processing (url/idna.hpp) against ICU 72, which implements the
// same Unicode version (15.0): every code point in a few contexts, random
// strings over the ranges where the rules live, and NFC against ICU's
// normaliser. Linux only: ICU is the oracle here, not a dependency.
#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uversion.h>

#include <array>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "icu_uts46.hpp"
#include "url/idna.hpp"
#include "util/utf8.hpp"

namespace {

using orrimba::test::icu_to_ascii;
using orrimba::test::IcuAnswer;
using orrimba::url::detail::to_nfc;
using orrimba::url::detail::uts46_to_ascii;

std::string utf8(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) orrimba::util::utf8::append(out, c);
    return out;
}

std::string describe(std::string_view domain) {
    std::string out;
    std::size_t pos = 0;
    while (pos < domain.size()) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "U+%04X ",
                      static_cast<unsigned>(orrimba::util::utf8::decode_next(domain, pos)));
        out += buffer;
    }
    return out;
}

// One difference, or an empty string when both agree.
std::string compare(std::string_view domain) {
    const IcuAnswer icu = icu_to_ascii(domain);
    const auto ours = uts46_to_ascii(domain);
    if (icu.kind == IcuAnswer::Kind::not_processed)
        return "ICU did not process " + describe(domain);
    if (icu.kind == IcuAnswer::Kind::ascii && ours && *ours == icu.ascii) return {};
    if (icu.kind == IcuAnswer::Kind::refused && !ours) return {};
    return describe(domain) + ": ICU " +
           (icu.kind == IcuAnswer::Kind::ascii ? "\"" + icu.ascii + "\"" : "refuses") + ", ours " +
           (ours ? "\"" + *ours + "\"" : "refuses (" + ours.error() + ")");
}

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Planes 4 to 13 have nothing assigned and 15 and 16 are private use: their
// code points are tried alone, the others in every context too (which keeps
// the test quick under the sanitizers).
bool in_empty_plane(char32_t c) { return (c >= 0x40000 && c < 0xE0000) || c >= 0xF0000; }

// Fails the test with the first few differences and their count.
class Differences {
public:
    void check(std::string_view domain) {
        std::string difference = compare(domain);
        if (difference.empty()) return;
        if (++count_ <= 20) ADD_FAILURE() << difference;
    }
    ~Differences() { EXPECT_EQ(count_, 0u) << "inputs where ICU and ours differ"; }

private:
    std::size_t count_ = 0;
};

TEST(IdnaDifferential, IcuImplementsTheSameUnicodeVersion) {
    UVersionInfo version;
    u_getUnicodeVersion(version);
    EXPECT_EQ(version[0], 15);
    EXPECT_EQ(version[1], 0);
}

// Each code point alone and where the context rules look at it: after a
// letter and before a combining mark (NFC), after a Hebrew letter (bidi),
// between two dual-joining Arabic letters (joiners), after a virama, as a
// second label, and after "xn--" ASCII (Punycode digits).
TEST(IdnaDifferential, EveryCodePointInContext) {
    const std::array<std::pair<std::u32string, std::u32string>, 7> contexts = {{
        {U"", U""},
        {U"a", U"\u0301"},
        {U"\u05D0", U""},
        {U"\u0628", U"\u0628"},
        {U"\u0915\u094D", U"\u0937"},
        {U"x.", U".y"},
        {U"xn--", U""},
    }};
    Differences differences;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (is_surrogate(c)) continue;
        for (const auto& [before, after] : contexts) {
            if (before == U"xn--" && c >= 0x80) continue;
            if (in_empty_plane(c) && !before.empty()) break;
            differences.check(utf8(before + c + after));
        }
    }
}

// Strings from a fixed seed over the ranges the rules are about.
TEST(IdnaDifferential, RandomStringsAgree) {
    struct Range {
        char32_t first, last;
    };
    const Range ranges[] = {
        {'a', 'z'},         {'A', 'Z'},         {'0', '9'},         {'-', '.'},
        {0xC0, 0x24F},      {0x300, 0x36F},     {0x370, 0x3FF},     {0x5D0, 0x5EA},
        {0x591, 0x5C7},     {0x600, 0x6FF},     {0x660, 0x669},     {0x900, 0x97F},
        {0xE00, 0xE5B},     {0x1100, 0x11FF},   {0xAC00, 0xAC40},   {0x200B, 0x200F},
        {0x1E00, 0x1EFF},   {0x3002, 0x3002},   {0xFF01, 0xFF5E},   {0xFB00, 0xFB4F},
        {0x1F4A9, 0x1F4A9}, {0x1D400, 0x1D4FF}, {0x10900, 0x1091F}, {0xFE00, 0xFE0F},
    };
    std::mt19937 random(46);
    std::uniform_int_distribution<std::size_t> pick_range(0, std::size(ranges) - 1);
    std::uniform_int_distribution<int> pick_length(1, 10);
    std::uniform_int_distribution<int> one_in(0, 7);
    const std::string_view punycode_digits = "abcdefghijklmnopqrstuvwxyz0123456789-";
    std::uniform_int_distribution<std::size_t> pick_digit(0, punycode_digits.size() - 1);
    Differences differences;
    for (int n = 0; n < 20000; ++n) {
        std::string domain;
        if (one_in(random) == 0) {
            // A Punycode label, of random digits or of a random Unicode label.
            domain = "xn--";
            const int length = pick_length(random);
            for (int i = 0; i < length; ++i) domain += punycode_digits[pick_digit(random)];
            differences.check(domain);
        }
        std::u32string text;
        const int length = pick_length(random);
        for (int i = 0; i < length; ++i) {
            const Range& r = ranges[pick_range(random)];
            text += std::uniform_int_distribution<char32_t>(r.first, r.last)(random);
        }
        const std::string domain_text = utf8(text);
        differences.check(domain_text);
        // And in ASCII form, where ours checks the decoded label.
        const IcuAnswer icu = icu_to_ascii(domain_text);
        if (icu.kind == IcuAnswer::Kind::ascii) differences.check(icu.ascii);
    }
}

// Where ICU 72 and the URL Standard part: ICU's Punycode encoder takes at most
// 1000 UTF-16 code units a label and ICU then fails as a whole. The Standard
// sets VerifyDnsLength=false, so such a label has an ASCII form; ours encodes
// it, and it decodes back.
TEST(IdnaDifferential, IcuGivesUpOnLabelsOfMoreThan1000Utf16Units) {
    const std::u32string label = std::u32string(500, U'\U00020000') + U'\u00E9';
    EXPECT_EQ(icu_to_ascii(utf8(label)).kind, IcuAnswer::Kind::not_processed);
    EXPECT_EQ(icu_to_ascii(utf8(label.substr(0, 500))).kind, IcuAnswer::Kind::ascii);
    const auto ours = uts46_to_ascii(utf8(label));
    ASSERT_TRUE(ours.has_value()) << ours.error();
    ASSERT_EQ(ours->substr(0, 4), "xn--");
    EXPECT_EQ(orrimba::url::detail::punycode_decode(ours->substr(4)), label);
}

// Labels long enough for our Punycode encoder's other way of counting
// (above 256 code points), within ICU's limit of 1000 UTF-16 units.
TEST(IdnaDifferential, LongLabelsAgree) {
    const std::u32string letters =
        U"abcxyz09-\u00E9\u00FC\u00DF\u4E00\u4E8C\u4E09\uAC00\uD7A3\U00020000";
    std::mt19937 random(3492);
    std::uniform_int_distribution<std::size_t> pick_letter(0, letters.size() - 1);
    std::uniform_int_distribution<int> pick_length(257, 499);
    Differences differences;
    for (int n = 0; n < 200; ++n) {
        std::u32string label;
        const int length = pick_length(random);
        for (int i = 0; i < length; ++i) label += letters[pick_letter(random)];
        differences.check(utf8(label));
    }
}

std::u32string icu_nfc(std::u32string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString in;
    for (char32_t c : text) in.append(static_cast<UChar32>(c));
    const icu::UnicodeString out = nfc->normalize(in, status);
    std::u32string result;
    for (int32_t i = 0; i < out.length(); i = out.moveIndex32(i, 1)) result += out.char32At(i);
    return result;
}

// Each code point alone and followed by marks of two classes in the wrong
// order, which NFC reorders and may compose.
TEST(IdnaDifferential, NfcAgreesWithIcu) {
    std::size_t differences = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (is_surrogate(c)) continue;
        for (const std::u32string& text :
             {std::u32string{c}, std::u32string{c, 0x301, 0x323}, std::u32string{0x1100, c}}) {
            if (in_empty_plane(c) && text.size() > 1) break;
            if (to_nfc(text) != icu_nfc(text) && ++differences <= 20) {
                ADD_FAILURE() << "NFC differs for " << describe(utf8(text));
            }
        }
    }
    EXPECT_EQ(differences, 0u);
}

}  // namespace

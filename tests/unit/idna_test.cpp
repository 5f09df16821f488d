// The UTS #46 pieces of the URL parser: Punycode, NFC, and ToASCII's
// mapping and validity rules. tests/icu/ compares the whole with ICU.
#include "url/idna.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using orrimba::url::detail::punycode_decode;
using orrimba::url::detail::punycode_encode;
using orrimba::url::detail::to_nfc;
using orrimba::url::detail::uts46_to_ascii;

// RFC 3492 section 7.1.
TEST(Idna, PunycodeSampleStringsOfRfc3492) {
    const std::pair<std::u32string, std::string> samples[] = {
        {U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631"
         U"\u0628\u064A\u061F",
         "egbpdaj6bu4bxfgehfvwxn"},
        {U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
        {U"Pro\u010Dprost\u011Bnemluv\u00ED\u010Desky", "Proprostnemluvesky-uyb24dma41a"},
        {U"\u05DC\u05DE\u05D4\u05D4\u05DD\u05E4\u05E9\u05D5\u05D8\u05DC\u05D0\u05DE\u05D3\u05D1"
         U"\u05E8\u05D9\u05DD\u05E2\u05D1\u05E8\u05D9\u05EA",
         "4dbcagdahymbxekheh6e0a7fei0b"},
        {U"\u306A\u305C\u307F\u3093\u306A\u65E5\u672C\u8A9E\u3092\u8A71\u3057\u3066\u304F\u308C"
         U"\u306A\u3044\u306E\u304B",
         "n8jok5ay5dzabd5bym9f0cm5685rrjetr6pdxa"},
        {U"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
        {U"\u5B89\u5BA4\u5948\u7F8E\u6075-with-SUPER-MONKEYS",
         "-with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n"},
        {U"-> $1.00 <-", "-> $1.00 <--"},
        {U"\U0001F4A9", "ls8h"},
    };
    for (const auto& [unicode, ascii] : samples) {
        SCOPED_TRACE(ascii);
        EXPECT_EQ(punycode_encode(unicode), ascii);
        EXPECT_EQ(punycode_decode(ascii), unicode);
    }
}

// A long label with repeats, basic code points among the others and
// insertions all over: the decoder, checked on the samples above, must give
// back what the encoder was given.
TEST(Idna, PunycodeRoundTripsALongMixedLabel) {
    std::u32string label;
    for (char32_t i = 0; i < 3000; ++i) {
        label += (i % 10 == 0) ? U'a' + i % 26 : U'\u4E00' + (i * 7919) % 500;
    }
    const auto encoded = punycode_encode(label);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(punycode_decode(*encoded), label);
}

TEST(Idna, PunycodeRefusesWhatDoesNotDecode) {
    const std::string refused[] = {
        "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzz",  // overflows 31 bits
        "99999999999",                     // overflows while adding to n
        "a=",                              // not a digit
        "-",                               // a delimiter with nothing after it is a digit
        "abc-z",                           // ends in the middle of a number
        *punycode_encode(U"\xD800"),       // a surrogate
        *punycode_encode(U"\x110000"),     // past U+10FFFF
    };
    for (const std::string& text : refused) {
        EXPECT_EQ(punycode_decode(text), std::nullopt) << text;
    }
    // Encoding overflows too, on labels far past any DNS limit: 3001 times
    // the step from U+00E9 to U+10FFFD does not fit in 31 bits.
    EXPECT_FALSE(punycode_encode(std::u32string(3000, U'\u00E9') + U'\U0010FFFD').has_value());
    EXPECT_TRUE(punycode_encode(std::u32string(1000, U'\u00E9') + U'\U0010FFFD').has_value());
}

TEST(Idna, NfcDecomposesReordersAndComposes) {
    const std::pair<std::u32string, std::u32string> cases[] = {
        {U"a\u0308", U"\u00E4"},
        {U"\u1E0B\u0323", U"\u1E0D\u0307"},   // reordered below-dot first, then composed
        {U"\u00E4\u0323", U"\u1EA1\u0308"},   // a precomposed letter opened up
        {U"a\u0301\u0301", U"\u00E1\u0301"},  // the second mark is blocked
        {U"\u212B", U"\u00C5"},               // a singleton
        {U"\u0915\u093C", U"\u0915\u093C"},   // composition exclusion (U+0958)
        {U"\u1100\u1161\u11A8", U"\uAC01"},   // Hangul L V T
        {U"\uAC00\u11A8", U"\uAC01"},         // Hangul LV T
        {U"\u0301a", U"\u0301a"},             // nothing to compose with
    };
    for (const auto& [input, nfc] : cases) EXPECT_EQ(to_nfc(input), nfc);
}

// ToASCII as the URL Standard asks for it; an empty expectation is a refusal.
TEST(Idna, ToAsciiMapsNormalisesAndChecks) {
    const std::pair<const char*, const char*> cases[] = {
        // mapping: case, width, compatibility, ignored, deviations kept
        {"B\u00FCcher.DE", "xn--bcher-kva.de"},
        {"\uFF21\uFF22\uFF23\u3002com", "abc.com"},
        {"\uFB00\u216B", "ffxii"},
        {"a\u00ADb", "ab"},
        {"\u0100\u03A3", "xn--yda62l"},  // an alternating pair; a shifted range
        {"fa\u00DF.\u03C2", "xn--fa-hia.xn--3xa"},
        {"a\uFFFDb", nullptr},  // disallowed
        // NFC before anything is checked
        {"a\u0323\u0308", "xn--ssa342l"},
        // labels: empty ones stay; hyphens anywhere; leading combining mark
        {"a..b.", "a..b."},
        {"-a-\u00E4--", "xn---a----ira"},
        {"\u0308a", nullptr},
        // CONTEXTJ: ZWJ after a virama; ZWNJ between joining letters
        {"\u0915\u094D\u200D\u0937", "xn--11b2ezcw70k"},
        {"\u0628\u200C\u0628", "xn--ngba799q"},
        {"a\u200Cb", nullptr},
        {"\u0628\u200C\u0627\u200C", nullptr},
        {"\u200D.example", nullptr},
        // bidi: every label of a domain with a right-to-left label
        {"\u0645\u062B\u0627\u0644.\u0625\u062E\u062A\u0628\u0627\u0631",
         "xn--mgbh0fb.xn--kgbechtv"},
        {"a.\u05D0\u05D1", "a.xn--4dbc"},
        {"1.\u05D0", nullptr},
        {"\u05D0a", nullptr},
        {"\u05D01\u0661", nullptr},
        {"\u05D0\u0308", "xn--ssa73l"},
        {"\u064Aa", nullptr},
        // "xn--" labels: decoded, then checked as they are
        {"XN--LS8H", "xn--ls8h"},
        {"xn--bcher-kva.example", "xn--bcher-kva.example"},
        {"xn--", nullptr},
        {"xn--abc-", nullptr},             // ASCII only
        {"xn--a", nullptr},                // U+0080, disallowed
        {"xn--xn--a--gua.com", nullptr},   // decodes to "xn--a-ä"
        {"xn--a-ecp", nullptr},            // "a" + U+0308: not NFC
        {"xn--ssa", nullptr},              // U+0308 alone: a leading mark
        {"xn--bcher-kva\u00FC", nullptr},  // not ASCII
        {"xn--4dbc.1", nullptr},           // bidi, seen through Punycode
    };
    for (const auto& [input, ascii] : cases) {
        const auto result = uts46_to_ascii(input);
        if (ascii == nullptr) {
            EXPECT_FALSE(result.has_value()) << input << " gave " << *result;
        } else {
            ASSERT_TRUE(result.has_value()) << input << ": " << result.error();
            EXPECT_EQ(*result, ascii) << input;
        }
    }
}

}  // namespace

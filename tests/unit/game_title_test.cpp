/*
 * Runs sanitize_game_title over a table of raw titles and compares each result with exact UTF-8
 * text, then checks the window title built from a clean name. The rows fix an order of work:
 * unwanted characters go first, then white space is trimmed, then the text is cut at 100 scalar
 * values and its end trimmed again. A title with nothing left becomes the fallback.
 */
#include "library/game_title.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orrimba::library {
namespace {

// Expected wherever removal and trimming leave nothing, so an empty title never comes back.
const std::string kFallback = "\u0e40\u0e01\u0e21";  // เกม

// The count is of whole units, not bytes: 120 copies of U+1F3AE make 480 bytes but 120 scalar
// values.
std::string repeat(std::string_view unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

TEST(GameTitleTest, Sanitize) {
    // With 99 letters, an added space is exactly character 100, so it survives the cut and only a
    // second trim can remove it.
    const std::string a99 = repeat("a", 99);
    const std::string a100 = repeat("a", 100);
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"plain", "Space Miner", "Space Miner"},
        {"thai kept", "\u0e40\u0e01\u0e21\u0e2a\u0e4c", "\u0e40\u0e01\u0e21\u0e2a\u0e4c"},
        {"empty", "", kFallback},
        {"spaces, tabs and zero-width only", " \t \u200b\t\u200b  ", kFallback},
        {"format characters only", "\u00ad\ufeff\u2066", kFallback},
        {"spaces around", "  Go  ", "Go"},
        {"U+00A0 and U+3000 around", "\u00a0\u3000Go\u3000\u00a0", "Go"},
        {"other white space around", "\u1680\u2000\u200a\u2028\u2029\u202f\u205fGo\u205f", "Go"},
        {"inner white space kept", "Go\u00a0\u3000Go", "Go\u00a0\u3000Go"},
        {"U+200B, U+FEFF, U+202E inside", "G\u200bo\ufeff!\u202e?", "Go!?"},
        {"controls removed, not turned into spaces", "A\x01\nB\x7f\u0085\u009fC", "ABC"},
        {"a control between spaces leaves them to the trim", " \x01 Go \x02 ", "Go"},
        {"supplementary format characters", "A\U000110bdB\U0001d173C\U000e0001\U000e007fD", "ABCD"},
        {"U+2065 is not a format character", "A\u2065B", "A\u2065B"},
        {"150 characters keep 100", repeat("x", 150), repeat("x", 100)},
        {"space at 100 is cut off with the tail", a99 + " " + repeat("b", 50), a99},
        {"spaces before the cut are trimmed too", repeat("a", 97) + "   " + "bbb", repeat("a", 97)},
        {"removed characters do not count", repeat("\u200b", 20) + a100 + "z", a100},
        {"outside the BMP counts one each", repeat("\U0001f3ae", 120), repeat("\U0001f3ae", 100)},
        {"Thai counts per scalar value", repeat("\u0e01", 101), repeat("\u0e01", 100)},
        {"invalid UTF-8 becomes U+FFFD",
         "A\xff"
         "B\xe0\x80",
         "A\ufffdB\ufffd\ufffd"},
        {"a surrogate encoded in UTF-8 becomes U+FFFD", "A\xed\xa0\x80", "A\ufffd\ufffd\ufffd"},
    };
    for (const Case& c : cases) {
        // Printing the row's name tells which case failed, since the loop goes on after a failure.
        EXPECT_EQ(sanitize_game_title(c.input), c.expected) << c.name;
    }
}

TEST(GameTitleTest, WindowTitle) {
    EXPECT_EQ(game_window_title("Go"), "Go \u2014 Pelarong");
    EXPECT_EQ(game_window_title(sanitize_game_title(" \t\u200b")),
              "\u0e40\u0e01\u0e21 \u2014 Pelarong");
}

}  // namespace
}  // namespace orrimba::library

/*
 * Checks URL parsing, the text the parsed URL gives back, and the form-urlencoded codec against
 * literal expectations. The broadest check is data-driven: a JSON file of shared web-platform
 * cases is read, its lone surrogate escapes are rewritten on the raw text, and check_case turns
 * each case into a text where empty means agreement. The other tests use small tables for records,
 * domain conversion, relative references, failures and origins. Since parse returns either a URL
 * or an error, the table loops check which one they hold before reading it.
 */
#include "url/url.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "url_cases.hpp"

namespace orrimba::url {
namespace {

using wpt::check_case;
using wpt::replace_lone_surrogates;

// The surrogate rewrite has to come before the JSON parser, which throws on a lone surrogate
// escape. A file that cannot be opened leaves the text empty, and empty input throws as well, so
// missing data cannot pass for zero cases.
nlohmann::json load_wpt_cases() {
    // The directory macro must expand to a string literal, as it is joined with the path at
    // compile time. Binary mode hands over the bytes unchanged.
    std::ifstream in(ORRIMBA_TESTDATA_DIR "/wpt-url/urltestdata.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(replace_lone_surrogates(text.str()));
}

TEST(UrlWpt, EveryCaseOfTheWebPlatformTestsPasses) {
    const nlohmann::json cases = load_wpt_cases();
    // Stops here if the top level has another shape, since the loop would then walk over something
    // that is not a list of cases.
    ASSERT_TRUE(cases.is_array());
    int checked = 0;
    for (const auto& test : cases) {
        if (test.is_string()) continue;  // comment
        ++checked;
        // The message is built only when the comparison fails. EXPECT rather than ASSERT lets one
        // run list every failing case.
        EXPECT_EQ(check_case(test), "") << "input: " << test.at("input").get<std::string>();
    }
    // A floor, not an exact count: the data file may grow, but a truncated one or a skip condition
    // that matches too much fails here.
    EXPECT_GT(checked, 500);
}

TEST(UrlWpt, LoneSurrogatesInTheTestFileBecomeReplacementCharacters) {
    // The raw string keeps the backslashes, so the rewrite sees each escape as characters, just as
    // it would in the file.
    const auto json = nlohmann::json::parse(
        replace_lone_surrogates(R"(["a\ud800b", "\udc00", "\ud83d\ude00", "\\ud800"])"));
    // The literal is split because a hex escape takes every hex digit that follows: \xBD directly
    // before b would be read as one longer number.
    EXPECT_EQ(json[0],
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(json[1], "\xEF\xBF\xBD");
    EXPECT_EQ(json[2], "\xF0\x9F\x98\x80");  // a proper pair stays
    EXPECT_EQ(json[3], "\\ud800");           // an escaped backslash is no escape
}

// ---- what the launcher's own checks rely on ----------------------------------------

struct ComponentCase {
    // The cases fill these fields by position, so a new field or a changed order must be carried
    // through each row. The scheme is compared without its colon, the search with its question
    // mark.
    const char* input;
    const char* scheme;
    const char* username;
    const char* password;
    // nullopt means the URL has no host, as in about:blank.
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    const char* pathname;
    const char* search;
    const char* href;
};

// The records the launcher's own checks rely on, component by component.
TEST(UrlComponents, ParseToTheExpectedRecords) {
    const ComponentCase cases[] = {
        // Scheme and host lower-cased, default port dropped, path case kept.
        ComponentCase{"HTTPS://Shop.Orrimba.GAMES:443/Play/AbC?x=1", "https", "", "",
                      "shop.orrimba.games", std::nullopt, "/Play/AbC", "?x=1",
                      "https://shop.orrimba.games/Play/AbC?x=1"},
        ComponentCase{"https://shop.orrimba.games:8443/", "https", "", "", "shop.orrimba.games",
                      8443, "/", "", "https://shop.orrimba.games:8443/"},
        ComponentCase{"http://h:80/", "http", "", "", "h", std::nullopt, "/", "", "http://h/"},
        ComponentCase{"https://h:80/", "https", "", "", "h", 80, "/", "", "https://h:80/"},
        ComponentCase{"https://user:pw@h/", "https", "user", "pw", "h", std::nullopt, "/", "",
                      "https://user:pw@h/"},
        ComponentCase{"https://user@h/", "https", "user", "", "h", std::nullopt, "/", "",
                      "https://user@h/"},
        ComponentCase{"about:blank", "about", "", "", std::nullopt, std::nullopt, "blank", "",
                      "about:blank"},
        // Non-special hosts are opaque: their case is kept.
        ComponentCase{"orrimba://auth?code=a&nonce=b", "orrimba", "", "", "auth", std::nullopt, "",
                      "?code=a&nonce=b", "orrimba://auth?code=a&nonce=b"},
        ComponentCase{"ORRIMBA://AUTH/?code=a", "orrimba", "", "", "AUTH", std::nullopt, "/",
                      "?code=a", "orrimba://AUTH/?code=a"},
        // Invalid UTF-8 is read as U+FFFD, which is then percent-encoded.
        ComponentCase{"https://h/\xff?\xc3", "https", "", "", "h", std::nullopt, "/%EF%BF%BD",
                      "?%EF%BF%BD", "https://h/%EF%BF%BD?%EF%BF%BD"},
        // Thai domain names go through IDNA.
        ComponentCase{"https://\xe0\xb8\x97\xe0\xb8\x94\xe0\xb8\xaa\xe0\xb8\xad\xe0\xb8\x9a.th/",
                      "https", "", "", "xn--l3cfk7dp.th", std::nullopt, "/", "",
                      "https://xn--l3cfk7dp.th/"},
    };
    for (const ComponentCase& c : cases) {
        SCOPED_TRACE(c.input);
        const auto url = parse(c.input);
        // ASSERT, because every line below dereferences the result. It ends the whole test, so the
        // rows after an unparsable one are not checked.
        ASSERT_TRUE(url.has_value()) << url.error().message;
        EXPECT_EQ(url->scheme, c.scheme);
        EXPECT_EQ(url->username, c.username);
        EXPECT_EQ(url->password, c.password);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->pathname(), c.pathname);
        EXPECT_EQ(url->search(), c.search);
        EXPECT_EQ(url->href(), c.href);
    }
}

// Domain to ASCII: hyphen and length rules are off, the rest of UTS #46 is on.
TEST(Url, DomainsGoThroughUts46WithTheStandardsFlags) {
    // Each pair is a host as typed and the ASCII form expected. The last two rows reach xn--ls8h
    // from opposite sides: one is already encoded but in capitals, the other is the character
    // itself.
    const std::pair<const char*, const char*> hosts[] = {
        {"a\u2020--", "xn--a---kp0a"},  // hyphens in places CheckHyphens would refuse
        {"-\u2020", "xn----xhn"},
        {"x..\u00df", "x..xn--zca"},  // empty label; nontransitional ß
        {"XN--LS8H", "xn--ls8h"},
        {"\U0001F4A9", "xn--ls8h"},
    };
    for (const auto& [host, ascii] : hosts) {
        const auto url = parse(std::string("http://") + host + "/");
        ASSERT_TRUE(url.has_value()) << host;
        EXPECT_EQ(url->hostname(), ascii) << host;
    }
    // Each of these has to make the whole URL fail; none may be passed through unconverted.
    const char* const refused[] = {
        "xn--",                // empty Punycode
        "xn--a",               // decodes to nothing valid
        "xn--ls8h=",           // forbidden after mapping
        "xn--xn--a--gua.com",  // decodes to a label that starts with "xn--"
        "\u200d.example",      // joiner without context
        "\u064aa",             // bidi rule
    };
    for (const char* host : refused) {
        EXPECT_FALSE(parse(std::string("http://") + host + "/").has_value()) << host;
    }
}

// The missing host reads as empty text here, and the origin is the word null, not an empty string.
TEST(Url, AboutBlankHasAnOpaquePathAndNoHost) {
    const auto url = parse("about:blank");
    ASSERT_TRUE(url.has_value());
    EXPECT_TRUE(url->has_opaque_path);
    EXPECT_EQ(url->host_and_port(), "");
    EXPECT_EQ(url->origin(), "null");
}

TEST(Url, ResolvesRelativeReferencesAgainstABase) {
    const auto base = parse("https://shop.orrimba.games/");
    ASSERT_TRUE(base.has_value());
    // This call passes an already parsed base by pointer, the next one passes the base as text;
    // both forms must resolve alike.
    EXPECT_EQ(parse("auth/app?x=1", &*base)->href(), "https://shop.orrimba.games/auth/app?x=1");
    EXPECT_EQ(parse("play/abc", "https://shop.orrimba.games/")->href(),
              "https://shop.orrimba.games/play/abc");
    // Resolving drops c from /a/b/c, leaving /a/b/; the two steps up then reach the root, which
    // gives /x.
    EXPECT_EQ(parse("../../x", "https://h/a/b/c")->href(), "https://h/x");
    // A reference that starts with two slashes brings its own host and takes only the scheme from
    // the base.
    EXPECT_EQ(parse("//other/y", "https://h/a")->href(), "https://other/y");
}

TEST(Url, FailuresAreValues) {
    // Two of these sit beyond a numeric limit: port 99999 is above 65535, and 0x100000000 is 2^32,
    // one more than an IPv4 address can hold.
    const char* const inputs[] = {"",
                                  "no-scheme",
                                  "https://",
                                  "https://h:99999/",
                                  "https://h:x/",
                                  "http://[::1/",
                                  "http://a b/",
                                  "\xff",
                                  "https://\xff/",
                                  "http://1.2.3.4.5/",
                                  "http://0x100000000/"};
    for (const char* input : inputs) {
        const auto url = parse(input);
        // The message calls href() on the result, which works because it is evaluated only when
        // the expectation fails and a URL is therefore present.
        EXPECT_FALSE(url.has_value()) << input << " parsed to " << url->href();
        // error() may be read only when there is no value, so a case that wrongly parsed skips
        // this check.
        if (!url) {
            EXPECT_FALSE(url.error().message.empty()) << input;
        }
    }
    EXPECT_FALSE(parse("x", "not a base").has_value());
    EXPECT_FALSE(parse(std::string_view("http://a\0b/", 11)).has_value());
}

// A default port is left out of the origin and another port is kept. A blob URL takes the origin
// of the URL inside it.
TEST(Url, OriginOfTupleAndOpaqueOrigins) {
    EXPECT_EQ(parse("HTTPS://Shop.Orrimba.Games:443/x")->origin(), "https://shop.orrimba.games");
    EXPECT_EQ(parse("http://h:8080/x")->origin(), "http://h:8080");
    EXPECT_EQ(parse("orrimba://auth")->origin(), "null");
    EXPECT_EQ(parse("file:///tmp/x")->origin(), "null");
    EXPECT_EQ(parse("blob:https://h/uuid")->origin(), "https://h");
}

// ---- application/x-www-form-urlencoded ---------------------------------------------

TEST(FormUrlencoded, ParsesPairsInOrderWithDecoding) {
    // Splitting happens at the first equals sign, so eq=a=b gives a=b. Empty stretches between
    // ampersands yield no pair, but =v yields one with an empty name. Malformed escapes stay as
    // typed, and both code entries survive in order.
    const QueryPairs expected_pairs = {
        {"code", "a b"},
        {"nonce", "x+y"},
        {"empty", ""},
        {"flag", ""},
        {"", "v"},
        {"eq", "a=b"},
        {"bad", "%zz%4"},
        {"utf", "\xE0\xB8\x81"},
        {"invalid", "\xEF\xBF\xBD"},
        {"code", "second"},
    };
    EXPECT_EQ(form_urlencoded_parse("code=a+b&nonce=x%2By&&empty=&flag&=v&eq=a=b&bad=%zz%4&"
                                    "utf=%E0%B8%81&invalid=%FF&code=second&"),
              expected_pairs);
    EXPECT_TRUE(form_urlencoded_parse("").empty());
    EXPECT_TRUE(form_urlencoded_parse("&&&").empty());
}

TEST(FormUrlencoded, SerializesWithTheFormSetAndPlusForSpace) {
    EXPECT_EQ(form_urlencoded_serialize({{"app", "abc-_.*XYZ09"}}), "app=abc-_.*XYZ09");
    // Plus must become %2B because a bare plus already stands for a space. The tilde is escaped
    // too, unlike the characters - _ . * in the line above.
    EXPECT_EQ(form_urlencoded_serialize({{"a b", "c+d&e=f"}, {"g", "~!'()/?#%"}}),
              "a+b=c%2Bd%26e%3Df&g=%7E%21%27%28%29%2F%3F%23%25");
    EXPECT_EQ(form_urlencoded_serialize({{"t", "\xE0\xB8\x81"}, {"bad", "\xFF"}}),
              "t=%E0%B8%81&bad=%EF%BF%BD");
    EXPECT_EQ(form_urlencoded_serialize({}), "");
    // An empty pair still writes its equals sign, which is what lets the parser tell it from an
    // empty stretch.
    EXPECT_EQ(form_urlencoded_serialize({{"", ""}, {"", ""}}), "=&=");
}

// This holds for valid UTF-8 only: a byte such as \xFF is written as U+FFFD and would not come
// back.
TEST(FormUrlencoded, SerializeThenParseGivesThePairsBack) {
    const QueryPairs pairs = {{"code", "q9 +&=%"}, {"nonce", "\xE0\xB8\x81\xE0\xB8\x82"}, {"", ""}};
    EXPECT_EQ(form_urlencoded_parse(form_urlencoded_serialize(pairs)), pairs);
}

}  // namespace
}  // namespace orrimba::url

/*
 * Exercises the update path piece by piece: filling endpoint URLs, comparing versions, judging
 * manifests, verifying signatures, recognising and unpacking packages, and building installer
 * commands and dialog texts. Many tests are tables, where a local struct holds inputs and expected
 * result and one loop runs the rows, so a new case is a new row. The check gets its HTTP answers
 * from a lambda and installer commands are compared as text, so no network is used and no
 * installer is started. The tests share no changing state: signed samples are read from a fixed
 * data folder, and files they write go into a TempDir of their own. Small helpers turn results
 * into one line of text so that a row can state its outcome as a string.
 */
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "temp_dir.hpp"
#include "update/archive.hpp"
#include "update/installer_kind.hpp"
#include "update/manifest.hpp"
#include "update/package.hpp"
#include "update/progress.hpp"
#include "update/prompt.hpp"
#include "update/request.hpp"
#include "update/signature.hpp"
#include "update/version.hpp"
#include "url/url.hpp"

namespace orrimba::update {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Derived from the path the compiler was given for this source: tests/unit/update_test.cpp goes up
// two levels to tests, then down to data/update. The samples are therefore read from the source
// tree at run time, and a relative __FILE__ makes the lookup depend on the working directory.
const fs::path data_dir = fs::path(__FILE__).parent_path().parent_path() / "data" / "update";

// Binary mode keeps every byte as stored, which signatures, archives and program files need. A
// file that does not open is recorded as a failure and gives an empty string. ASSERT_TRUE cannot
// stand here, because it returns without a value and this function returns a string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces a file that is already there, which lets loops reuse one name. ASSERT_TRUE leaves just
// this helper when it fails: the calling test goes on with its next statement.
void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out) << path;
}

// A view, not a copy: the text must outlive the span. Passing a temporary works within one full
// expression, as with the result of read_file(...).substr(...) further down, but storing that span
// would leave it dangling.
std::span<const std::byte> as_bytes(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

using testing::TempDir;

// ---- endpoint and requests ----------------------------------------------------

TEST(UpdateRequestTest, FillsEndpointTemplates) {
    // The views may point at string literals, which live as long as the program, so the rows own
    // nothing.
    struct Case {
        std::string_view endpoint_template;
        std::string_view version;
        InstallerKind kind;
        std::string_view filled;
    };
    const Case cases[] = {
        // No placeholder: the URL as it stands.
        {"https://shop.example/api/desktop/update", "1.0.0", InstallerKind::deb,
         "https://shop.example/api/desktop/update"},
        {"https://u.example/{{target}}/{{arch}}/{{current_version}}?k={{bundle_type}}", "1.0.0",
         InstallerKind::deb, "https://u.example/linux/x86_64/1.0.0?k=deb"},
        // The forms a URL parser leaves in a path.
        {"https://u.example/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D/"
         "%7B%7Bbundle_type%7D%7D",
         "1.0.0", InstallerKind::unknown, "https://u.example/linux-x86_64/1.0.0/unknown"},
        // Every occurrence.
        {"{{arch}}{{arch}}%7B%7Barch%7D%7D", "1.0.0", InstallerKind::nsis, "x86_64x86_64x86_64"},
        // "+", controls, DEL and non-ASCII bytes of the version are encoded; the rest is not.
        {"/{{current_version}}", "1.0.0-rc.1+build.5", InstallerKind::deb, "/1.0.0-rc.1%2Bbuild.5"},
        {"/{{current_version}}", "1\t2\x7f\xc3\xa9 /?#%", InstallerKind::deb,
         "/1%092%7F%C3%A9 /?#%"},
        // Lower-case escapes are another text, left alone.
        {"/%7b%7btarget%7d%7d", "1.0.0", InstallerKind::deb, "/%7b%7btarget%7d%7d"},
    };
    // The target and architecture are fixed for all rows and the row supplies version and kind.
    // For the row with three arch placeholders, two in braces and one percent-encoded, each is
    // replaced by x86_64, giving that text three times with nothing between.
    for (const Case& c : cases) {
        TemplateValues values{c.version, "linux", "x86_64", c.kind};
        EXPECT_EQ(fill_endpoint_template(c.endpoint_template, values), c.filled)
            << c.endpoint_template;
    }
}

// Both header lists are ordered, and the positions are part of what is tested: Accept first,
// User-Agent last.
TEST(UpdateRequestTest, SendsAcceptAndOurUserAgent) {
    const Headers check = check_request_headers();
    // Must stop the test on failure, since the lines below index the first two entries without a
    // further check.
    ASSERT_EQ(check.size(), 2u);
    EXPECT_EQ(check[0], (std::pair<std::string, std::string>{"Accept", "application/json"}));
    EXPECT_EQ(check[1].first, "User-Agent");
    EXPECT_TRUE(check[1].second.starts_with("orrimba-updater/")) << check[1].second;

    // The two requests differ in the Accept value alone: the whole User-Agent pair, name and
    // value, has to equal the one sent with the check.
    const Headers download = download_request_headers();
    EXPECT_EQ(download[0].second, "application/octet-stream");
    EXPECT_EQ(download[1], check[1]);

    // A configured Accept, in any letter case, is kept and not doubled.
    const Headers configured = check_request_headers({{"accept", "text/plain"}, {"X-A", "b"}});
    // Two configured headers plus the User-Agent make three. A fourth would mean that the default
    // Accept was added beside the configured lower-case one. Configured headers keep their order
    // and come before the added one.
    ASSERT_EQ(configured.size(), 3u);
    EXPECT_EQ(configured[0].second, "text/plain");
    EXPECT_EQ(configured[1].first, "X-A");
    EXPECT_EQ(configured[2].first, "User-Agent");
}

// ---- versions ----------------------------------------------------------------

TEST(UpdateVersionTest, OrdersBySemverThenBuildMetadata) {
    // Ascending; each strictly below the next.
    const std::string_view ascending[] = {
        "0.9.99",
        "1.0.0-alpha",
        "1.0.0-alpha.1",
        "1.0.0-alpha.beta",
        "1.0.0-beta",
        "1.0.0-beta.2",
        "1.0.0-beta.11",
        "1.0.0-rc.1",
        "1.0.0-rc.1+build",  // build metadata breaks ties, after the pre-release part
        "1.0.0",
        "1.0.0+2",
        "1.0.0+10",  // numeric build identifiers by value
        "1.0.0+10.a",
        "1.0.0+a",  // numeric below alphanumeric
        "1.0.0+b",
        "1.0.1-0",
        "1.0.1-99999999999999999999999",  // beyond 64 bits, still by value
        "1.0.1-100000000000000000000000",
        "1.0.1",
        "1.2.0",
        "1.10.0",
        "2.0.0",
        "18446744073709551615.0.0",
    };
    // Holds the parsed form of each row at the same index as its text, which the pairwise loop
    // relies on.
    std::vector<Version> versions;
    for (std::string_view text : ascending) {
        auto v = parse_version(text);
        // Stops at the first text that does not parse. Going on would dereference an empty result,
        // and skipping the row would shift the later versions against their indexes.
        ASSERT_TRUE(v) << text;
        // The round trip has to be exact, so parsing may not normalise anything, including
        // identifiers too long for 64 bits.
        EXPECT_EQ(v->to_string(), text);
        versions.push_back(*v);
    }
    // Compares every version with every other in both directions and with itself, so equality and
    // reversed order are covered as well as neighbours. The indexes supply the expected answer:
    // 1.2.0 stands before 1.10.0, so i <=> j is less, and greater when swapped. A new version must
    // be inserted at its exact place in the order, and an equal one cannot be added.
    for (std::size_t i = 0; i < versions.size(); ++i) {
        for (std::size_t j = 0; j < versions.size(); ++j) {
            EXPECT_EQ(compare(versions[i], versions[j]), i <=> j)
                << ascending[i] << " vs " << ascending[j];
        }
    }
}

TEST(UpdateVersionTest, RejectsWhatIsNotStrictSemver) {
    // The three main numbers have to fit in 64 bits: 18446744073709551615 is accepted in the
    // ordering test, and one more is refused here. Numeric pre-release identifiers have no such
    // limit. Blanks, signs and a leading v are refused too, so a v has to be stripped before
    // parsing.
    const std::string_view invalid[] = {
        "",           "1",        "1.0",
        "1.0.0.0",    "01.0.0",   "1.00.0",
        "1.0.00",     "1.0.0-",   "1.0.0-01",
        "1.0.0-a..b", "1.0.0+",   "1.0.0+a..b",
        "1.0.0+a_b",  "1.0.0-é",  " 1.0.0",
        "1.0.0 ",     "v1.0.0",   "-1.0.0",
        "+1.0.0",     "1.0.0++1", "18446744073709551616.0.0",
        "1.0.-1",
    };
    for (std::string_view text : invalid) EXPECT_FALSE(parse_version(text)) << text;
    // Build metadata may carry leading zeros; the pre-release part may not.
    EXPECT_TRUE(parse_version("1.0.0+001"));
    // The identifier 0a starts with a zero but contains a letter, so it is not a number and the
    // ban on leading zeros, which refuses 1.0.0-01, does not touch it. Hyphens are ordinary
    // identifier characters, hence 1--x.
    EXPECT_TRUE(parse_version("1.0.0-0a.1--x"));
}

// The stripping looks at leading lower-case letters and nothing else: a capital V stays, a v at
// the end stays, and text made only of v becomes empty. It does not check that a version follows.
TEST(UpdateVersionTest, StripsEveryLeadingV) {
    EXPECT_EQ(strip_v_prefix("v1.2.0"), "1.2.0");
    EXPECT_EQ(strip_v_prefix("vvv1.2.0"), "1.2.0");
    EXPECT_EQ(strip_v_prefix("V1.2.0"), "V1.2.0");
    EXPECT_EQ(strip_v_prefix("1.2.0v"), "1.2.0v");
    EXPECT_EQ(strip_v_prefix("vv"), "");
}

// ---- manifests ----------------------------------------------------------------

// What the check concludes, as update_manifest prints it.
std::string outcome_text(const expected<CheckOutcome, std::string>& outcome) {
    // An error comes first because the value may not be read without one. The prefix lets callers
    // tell a failure from the other two texts with starts_with.
    if (!outcome) return "error: " + outcome.error();
    // The pointer form of get_if gives null when the outcome is the other alternative, so no
    // exception is involved. Notes and publication date are left out of the text and have a test
    // of their own.
    if (auto* found = std::get_if<FoundUpdate>(&*outcome)) {
        return "update " + found->version + " " + found->url + " " + found->signature;
    }
    return "no update";
}

// Runs a manifest body through parsing and judging and gives both kinds of failure the same
// prefix, so a table row need not know which of the two steps refused it. The current version is
// dereferenced unchecked and must be a valid one in every row.
std::string judge(std::string_view body, std::string_view current, InstallerKind kind) {
    auto manifest = parse_manifest(body);
    if (!manifest) return "error: " + manifest.error();
    // The order of the keys is the order of preference. For deb they are linux-x86_64-deb and then
    // linux-x86_64, so a manifest with both entries yields S-deb even where the general entry is
    // written first.
    auto keys = platform_keys("linux", "x86_64", kind);
    return outcome_text(judge_manifest(*manifest, *parse_version(current), keys));
}

TEST(UpdateManifestTest, JudgesManifestsRowByRow) {
    // The two entries carry different URLs and signatures, so the outcome text shows which of them
    // was chosen. They are spliced into the row bodies, and the closing braces are added after
    // them.
    const std::string deb_entry = R"({"url": "https://d.example/deb", "signature": "S-deb"})";
    const std::string general_entry = R"({"url": "https://d.example/gen", "signature": "S-gen"})";
    struct Case {
        std::string body;
        std::string_view current;
        InstallerKind kind;
        std::string outcome;  // full text, or "error" for any error
    };
    // A row spells out the full error where the wording matters and otherwise says just "error".
    // The rows also fix the order of the checks: with an empty platforms object, version 1.0.0
    // against 1.0.0 is no update, while 1.0.1 reaches the key lookup and fails there.
    const Case cases[] = {
        // The leading v is ignored; without the kind's key, the general key serves.
        {R"({"version": "v1.0.1", "platforms": {"linux-x86_64": )" + general_entry + "}}", "1.0.0",
         InstallerKind::deb, "update 1.0.1 https://d.example/gen S-gen"},
        {R"({"version": "vv1.0.1", "platforms": {"linux-x86_64": )" + general_entry + "}}", "1.0.0",
         InstallerKind::deb, "update 1.0.1 https://d.example/gen S-gen"},
        // The kind's key first, wherever it stands in the object.
        {R"({"version": "1.0.1", "platforms": {"linux-x86_64": )" + general_entry +
             R"(, "linux-x86_64-deb": )" + deb_entry + "}}",
         "1.0.0", InstallerKind::deb, "update 1.0.1 https://d.example/deb S-deb"},
        // Another kind's key is not ours.
        {R"({"version": "1.0.1", "platforms": {"linux-x86_64-rpm": )" + deb_entry +
             R"(, "linux-x86_64": )" + general_entry + "}}",
         "1.0.0", InstallerKind::deb, "update 1.0.1 https://d.example/gen S-gen"},
        // An unknown kind never looks up "-unknown".
        {R"({"version": "1.0.1", "platforms": {"linux-x86_64-unknown": )" + deb_entry +
             R"(, "linux-x86_64": )" + general_entry + "}}",
         "1.0.0", InstallerKind::unknown, "update 1.0.1 https://d.example/gen S-gen"},
        {R"({"version": "1.0.1", "platforms": {"linux-x86_64-unknown": )" + deb_entry + "}}",
         "1.0.0", InstallerKind::unknown, "error"},
        // Only other platforms.
        {R"({"version": "1.0.1", "platforms": {"windows-x86_64": )" + general_entry +
             R"(, "linux-aarch64": )" + general_entry + "}}",
         "1.0.0", InstallerKind::deb, "error"},
        {R"({"version": "1.0.1", "platforms": {}})", "1.0.0", InstallerKind::deb, "error"},
        // ...but a version that is not newer is no update before any key is looked up.
        {R"({"version": "1.0.0", "platforms": {}})", "1.0.0", InstallerKind::deb, "no update"},
        // Build metadata breaks the tie; a pre-release of the same version is lower.
        {R"({"version": "1.0.0+2", "url": "https://d.example/p", "signature": "S"})", "1.0.0",
         InstallerKind::deb, "update 1.0.0+2 https://d.example/p S"},
        {R"({"version": "1.0.0-beta", "url": "https://d.example/p", "signature": "S"})", "1.0.0",
         InstallerKind::deb, "no update"},
        {R"({"version": "0.9.0", "url": "https://d.example/p", "signature": "S"})", "1.0.0",
         InstallerKind::deb, "no update"},
        // "name" in place of "version", never both.
        {R"({"name": "v2.0.0", "url": "https://d.example/p", "signature": "S"})", "1.0.0",
         InstallerKind::deb, "update 2.0.0 https://d.example/p S"},
        {R"({"version": "2.0.0", "name": "2.0.0", "url": "https://d.example/p", "signature": "S"})",
         "1.0.0", InstallerKind::deb, "error"},
        {R"({"url": "https://d.example/p", "signature": "S"})", "1.0.0", InstallerKind::deb,
         "error"},
        {R"({"version": 2, "url": "https://d.example/p", "signature": "S"})", "1.0.0",
         InstallerKind::deb, "error"},
        {R"({"version": "2.0", "url": "https://d.example/p", "signature": "S"})", "1.0.0",
         InstallerKind::deb, "error"},
        // Top level without "platforms": both members, with the two reasons.
        {R"({"version": "2.0.0", "url": "https://d.example/p"})", "1.0.0", InstallerKind::deb,
         "error: the `signature` field was not set on the updater response"},
        {R"({"version": "2.0.0", "signature": "S"})", "1.0.0", InstallerKind::deb,
         "error: the `url` field was not set on the updater response"},
        // With "platforms", the top level is not read.
        {R"({"version": "2.0.0", "url": "https://d.example/top", "signature": "T", "platforms": {"linux-x86_64": )" +
             general_entry + "}}",
         "1.0.0", InstallerKind::deb, "update 2.0.0 https://d.example/gen S-gen"},
        // Platform entries: both members, strings, an absolute URL; others ignored.
        {R"({"version": "2.0.0", "platforms": {"linux-x86_64": {"url": "https://d.example/p"}}})",
         "1.0.0", InstallerKind::deb, "error"},
        {R"({"version": "2.0.0", "platforms": {"linux-x86_64": {"signature": "S"}}})", "1.0.0",
         InstallerKind::deb, "error"},
        {R"({"version": "2.0.0", "platforms": {"linux-x86_64": {"url": "/p", "signature": "S"}}})",
         "1.0.0", InstallerKind::deb, "error"},
        {R"({"version": "2.0.0", "platforms": {"linux-x86_64": {"url": "https://d.example/p", "signature": 5}}})",
         "1.0.0", InstallerKind::deb, "error"},
        {R"({"version": "2.0.0", "platforms": {"linux-x86_64": {"url": "https://d.example/p", "signature": "S", "size": 9}}})",
         "1.0.0", InstallerKind::deb, "update 2.0.0 https://d.example/p S"},
        {R"({"version": "2.0.0", "platforms": {"linux-x86_64": "https://d.example/p"}})", "1.0.0",
         InstallerKind::deb, "error"},
        {R"({"version": "2.0.0", "platforms": []})", "1.0.0", InstallerKind::deb, "error"},
        // The download URL is handed on serialised.
        {R"({"version": "2.0.0", "url": "HTTPS://D.example/a b", "signature": "S"})", "1.0.0",
         InstallerKind::deb, "update 2.0.0 https://d.example/a%20b S"},
        // Notes and pub_date: optional strings, pub_date RFC 3339 only.
        {R"({"version": "2.0.0", "notes": "n", "pub_date": "2024-02-29T23:59:60.5+07:00", "url": "https://d.example/p", "signature": "S"})",
         "1.0.0", InstallerKind::deb, "update 2.0.0 https://d.example/p S"},
        {R"({"version": "2.0.0", "notes": null, "pub_date": null, "url": "https://d.example/p", "signature": "S"})",
         "1.0.0", InstallerKind::deb, "update 2.0.0 https://d.example/p S"},
        {R"({"version": "2.0.0", "notes": ["n"], "url": "https://d.example/p", "signature": "S"})",
         "1.0.0", InstallerKind::deb, "error"},
        {R"({"version": "2.0.0", "pub_date": "2024-05-01", "url": "https://d.example/p", "signature": "S"})",
         "1.0.0", InstallerKind::deb, "error"},
        // Not an update manifest at all.
        {"", "1.0.0", InstallerKind::deb, "error"},
        {"[]", "1.0.0", InstallerKind::deb, "error"},
        {R"({"version": "2.0.0", "url": "https://d.example/p", "signature": "S")", "1.0.0",
         InstallerKind::deb, "error"},
    };
    for (const Case& c : cases) {
        std::string got = judge(c.body, c.current, c.kind);
        // The short form accepts any message, so rewording an error does not break those rows. The
        // other rows are compared in full, including the ones that expect "no update".
        if (c.outcome == "error") {
            EXPECT_TRUE(got.starts_with("error: ")) << c.body << "\n -> " << got;
        } else {
            EXPECT_EQ(got, c.outcome) << c.body;
        }
    }
}

// Covers the two optional members that outcome_text drops. The Thai note must come through as the
// same UTF-8 bytes, and the date as the text it was written in, not reformatted.
TEST(UpdateManifestTest, CarriesNotesAndPublicationDate) {
    auto manifest = parse_manifest(
        R"({"version": "1.1.0", "notes": "ใหม่", "pub_date": "2024-05-01T10:00:00Z",
            "url": "https://d.example/p", "signature": "S"})");
    ASSERT_TRUE(manifest) << manifest.error();
    auto outcome = judge_manifest(*manifest, *parse_version("1.0.0"),
                                  platform_keys("linux", "x86_64", InstallerKind::deb));
    // Needed before the outcome is dereferenced. It does not prove that an update was found:
    // std::get on the next line throws if the outcome holds the other alternative, which also
    // fails the test.
    ASSERT_TRUE(outcome);
    const auto& found = std::get<FoundUpdate>(*outcome);
    EXPECT_EQ(found.notes, "ใหม่");
    EXPECT_EQ(found.pub_date, "2024-05-01T10:00:00Z");
}

TEST(UpdateManifestTest, ReadsPublicationDatesAsRfc3339Only) {
    // The accepted forms include lower-case t and z, a leap second, year 0000 and nine fraction
    // digits. February 29 is valid in 2000, a multiple of 400, but not in 1900. A manifest row
    // above also accepts second 60 at 23:59 with offset +07:00, which is 16:59 UTC, so a leap
    // second is not tied to midnight UTC.
    const std::string_view valid[] = {
        "1985-04-12T23:20:50.52Z",   "1996-12-19T16:39:57-08:00", "1990-12-31T23:59:60Z",
        "2000-02-29T00:00:00+00:00", "2024-05-01t10:00:00z",      "0000-01-01T00:00:00.000000001Z",
    };
    const std::string_view invalid[] = {
        "2024-05-01",                 // a date without a time
        "2024-05-01T10:00:00",        // no offset
        "2024-05-01 10:00:00Z",       // blank for T
        "2024-05-01T10:00Z",          // no seconds
        "2024-5-01T10:00:00Z",        // one-digit month
        "2024-13-01T10:00:00Z",       // month 13
        "2023-02-29T10:00:00Z",       // not a leap year
        "1900-02-29T10:00:00Z",       // nor is 1900
        "2024-04-31T10:00:00Z",       // April has 30 days
        "2024-05-01T24:00:00Z",       // hour 24
        "2024-05-01T10:60:00Z",       // minute 60
        "2024-05-01T10:00:61Z",       // second 61
        "2024-05-01T10:00:00.Z",      // empty fraction
        "2024-05-01T10:00:00+0700",   // offset without colon
        "2024-05-01T10:00:00+24:00",  // offset hour 24
        "2024-05-01T10:00:00Z ",      // trailing blank
        "Wed, 01 May 2024 10:00:00 GMT",
    };
    for (std::string_view text : valid) EXPECT_TRUE(is_rfc3339_date_time(text)) << text;
    for (std::string_view text : invalid) EXPECT_FALSE(is_rfc3339_date_time(text)) << text;
}

// The specific key comes before the general one, and judging takes the first that the manifest
// has. An unknown kind yields the general key alone, so no key ending in "-unknown" is ever asked
// for.
TEST(UpdateManifestTest, ListsLinuxPlatformKeys) {
    EXPECT_EQ(platform_keys("linux", "x86_64", InstallerKind::deb),
              (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
    EXPECT_EQ(platform_keys("linux", "x86_64", InstallerKind::appimage),
              (std::vector<std::string>{"linux-x86_64-appimage", "linux-x86_64"}));
    EXPECT_EQ(platform_keys("linux", "x86_64", InstallerKind::unknown),
              (std::vector<std::string>{"linux-x86_64"}));
}

// ---- the check across endpoints ---------------------------------------------------

struct FakeEndpoint {
    // The template handed to the check. The rows use URLs without placeholders, so filling them
    // changes nothing.
    std::string url;
    // What the fake fetch returns for this endpoint: an HTTP answer with status and body, or an
    // error text when no answer came at all.
    expected<HttpResponse, std::string> response;
};

TEST(UpdateCheckTest, TriesEndpointsInOrder) {
    const std::string manifest =
        R"({"version": "1.0.1", "platforms": {"linux-x86_64": {"url": "https://d.example/p", "signature": "S"}}})";
    // A complete answer that offers 1.0.1 to a program at 1.0.0. Used as a second endpoint, it
    // shows by the outcome whether the check went on past the first.
    const HttpResponse ok{200, manifest};
    const auto no_connection = unexpected(std::string("no connection"));
    struct Case {
        std::vector<FakeEndpoint> endpoints;
        std::string outcome;
        std::size_t requests;  // how many endpoints were asked
    };
    // The status decides before the body is looked at. 204 ends the check as no update although a
    // second endpoint would offer one, and 404 is an error even with a good manifest as its body.
    // 200 and 299 are both read as manifests, and a body that does not parse moves on to the next
    // endpoint. The body with just version 1.0.0 is an error, not "no update": without platforms,
    // the URL and signature are required even when the version is not newer.
    const Case cases[] = {
        {{{"https://a.example/", ok}}, "update 1.0.1 https://d.example/p S", 1},
        {{{"https://a.example/", HttpResponse{204, ""}}, {"https://b.example/", ok}},
         "no update",
         1},
        // Other statuses go on to the next endpoint; a request error is
        // remembered until a manifest arrives.
        {{{"https://a.example/", HttpResponse{500, ""}}, {"https://b.example/", ok}},
         "update 1.0.1 https://d.example/p S",
         2},
        {{{"https://a.example/", no_connection}, {"https://b.example/", ok}},
         "update 1.0.1 https://d.example/p S",
         2},
        {{{"https://a.example/", HttpResponse{500, ""}}}, "error", 1},
        {{{"https://a.example/", HttpResponse{404, manifest}}}, "error", 1},
        {{{"https://a.example/", no_connection}, {"https://b.example/", HttpResponse{500, ""}}},
         "error: no connection",
         2},
        {{{"https://a.example/", HttpResponse{200, "not json"}},
          {"https://b.example/", HttpResponse{299, manifest}}},
         "update 1.0.1 https://d.example/p S",
         2},
        {{{"https://a.example/", HttpResponse{200, manifest}}, {"https://b.example/", ok}},
         "update 1.0.1 https://d.example/p S",
         1},
        {{{"https://a.example/", HttpResponse{200, R"({"version": "1.0.0"})"}}}, "error", 1},
        // A template that does not parse ends the check; later ones are not tried.
        {{{"https://[bad/", ok}, {"https://b.example/", ok}}, "error", 0},
        {{}, "error", 0},
    };
    for (const Case& c : cases) {
        // The check takes bare templates, so the URLs are split from the prepared responses, which
        // keep the same indexes.
        std::vector<std::string> templates;
        for (const auto& e : c.endpoints) templates.push_back(e.url);
        std::vector<std::string> asked;
        auto outcome =
            check_for_update(templates, CheckParams{"1.0.0", "linux", "x86_64", InstallerKind::deb},
                             [&](const url::Url& u) -> expected<HttpResponse, std::string> {
                                 // Recorded before the response is chosen, because the number of
                                 // requests so far selects it. In the row with status 500 and then
                                 // a good answer, the first call makes the size 1 and takes index
                                 // 0, the second makes it 2 and takes index 1.
                                 asked.push_back(u.href());
                                 // Pairing by count works because endpoints are asked in order and
                                 // once each. at() throws if the check asks more often than there
                                 // are endpoints, instead of reading past the end.
                                 return c.endpoints.at(asked.size() - 1).response;
                             });
        std::string got = outcome_text(outcome);
        // The last row has no endpoints, so the label for failure messages cannot simply take the
        // first.
        std::string where = c.endpoints.empty() ? "(none)" : c.endpoints[0].url;
        if (c.outcome == "error") {
            EXPECT_TRUE(got.starts_with("error: ")) << where << " -> " << got;
        } else {
            EXPECT_EQ(got, c.outcome) << where;
        }
        // Separates cases with the same outcome text: a check that asked the second endpoint after
        // a good first answer would still report the same update. Zero means that the failure came
        // before any request.
        EXPECT_EQ(asked.size(), c.requests) << where;
    }
}

// Follows the values from the check's parameters into the URL that is requested, which the rows
// above do not show. The + in 1.0.0+b has to arrive as %2B, because many servers read a bare + as
// a blank.
TEST(UpdateCheckTest, AsksTheFilledInUrl) {
    const std::vector<std::string> templates = {
        "https://u.example/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}"};
    std::string asked;
    auto outcome =
        check_for_update(templates, CheckParams{"1.0.0+b", "linux", "x86_64", InstallerKind::rpm},
                         [&](const url::Url& u) -> expected<HttpResponse, std::string> {
                             asked = u.href();
                             return HttpResponse{204, ""};
                         });
    // The outcome is tested first, so an error makes the expression false instead of being
    // dereferenced.
    EXPECT_TRUE(outcome && std::holds_alternative<NoUpdate>(*outcome));
    EXPECT_EQ(asked, "https://u.example/linux/x86_64/1.0.0%2Bb/rpm");
}

// ---- signatures ----------------------------------------------------------------

std::string fixture(std::string_view name) { return read_file(data_dir / name); }

TEST(UpdateSignatureTest, VerifiesMinisignSignatures) {
    const std::string package = fixture("package.bin");
    std::string flipped = package;
    // Flips the lowest bit of one byte in the middle and leaves the length alone, so the content
    // is the sole difference. The sample package must be longer than 2500 bytes for this index to
    // exist.
    flipped[2500] = static_cast<char>(flipped[2500] ^ 1);
    const std::string truncated = package.substr(0, package.size() - 1);
    const std::string key_a = fixture("key_a.pub");
    const std::string key_b = fixture("key_b.pub");
    const std::string prehashed = fixture("prehashed.sig");

    struct Case {
        std::string_view what;
        std::string package;
        // The text of a .sig file as the manifest would carry it: base64 around the whole
        // signature, not its separate lines.
        std::string signature;
        std::string key;
        // The version the manifest promised, which must agree with the one inside the signed
        // comment when that comment names one.
        std::string_view announced;
        std::string_view error;  // empty: verifies; else a part of the reason
    };
    // The expected piece of the message shows which check refused the input, so a row cannot pass
    // by failing for another reason. A signature for 1.0.2 offered as 1.0.1 is refused although it
    // is genuine, which keeps an old or different package from being passed off as the announced
    // one. The damaged key has the character at offset 40 replaced by an asterisk, keeping its
    // length, so it tests the alphabet and not the size.
    const Case cases[] = {
        {"prehashed ED", package, prehashed, key_a, "1.0.1", ""},
        {"legacy Ed", package, fixture("legacy.sig"), key_a, "1.0.1", ""},
        {"announced with a v", package, prehashed, key_a, "v1.0.1", ""},
        {"signed with a v", package, fixture("v_prefixed.sig"), key_a, "1.0.1", ""},
        {"no version field", package, fixture("no_version.sig"), key_a, "3.0.0", ""},
        {"no version field, Ed", package, fixture("legacy_no_version.sig"), key_a, "3.0.0", ""},
        {"another key's signature", package, fixture("other_key.sig"), key_a, "1.0.1",
         "another key"},
        {"checked with another key", package, prehashed, key_b, "1.0.1", "another key"},
        {"edited trusted comment", package, fixture("edited_comment.sig"), key_a, "1.0.1",
         "trusted comment"},
        {"signed for 1.0.2", package, fixture("version_1_0_2.sig"), key_a, "1.0.1",
         "version 1.0.2"},
        {"signed for 1.0.1, announced 1.0.1+b", package, prehashed, key_a, "1.0.1+b", "version"},
        {"announced not a version", package, prehashed, key_a, "latest", "version"},
        {"a changed byte, ED", flipped, prehashed, key_a, "1.0.1", "package signature"},
        {"a changed byte, Ed", flipped, fixture("legacy.sig"), key_a, "1.0.1", "package signature"},
        {"a byte short, ED", truncated, prehashed, key_a, "1.0.1", "package signature"},
        {"a byte short, Ed", truncated, fixture("legacy.sig"), key_a, "1.0.1", "package signature"},
        {"empty package", "", prehashed, key_a, "1.0.1", "package signature"},
        {"bad base64 signature", package, "!" + prehashed, key_a, "1.0.1", "not base64"},
        {"unpadded signature", package, prehashed.substr(0, prehashed.find('=')), key_a, "1.0.1",
         "base64"},
        {"signature with a line end", package, prehashed + "\n", key_a, "1.0.1", "not base64"},
        {"signature without its last line", package, fixture("truncated_lines.sig"), key_a, "1.0.1",
         "not a minisign signature"},
        {"signature cut in its second line", package, fixture("truncated_middle.sig"), key_a,
         "1.0.1", "not a minisign signature"},
        {"signature text cut short", package, prehashed.substr(0, 200), key_a, "1.0.1",
         "signature"},
        {"empty signature", package, "", key_a, "1.0.1", "signature"},
        {"a key is not a signature", package, key_a, key_a, "1.0.1", "not a minisign signature"},
        {"bad base64 key", package, prehashed, key_a.substr(0, 40) + "*" + key_a.substr(41),
         "1.0.1", "public key"},
        {"key cut short", package, prehashed, key_a.substr(0, 100), "1.0.1", "public key"},
        {"key with a blank before", package, prehashed, " " + key_a, "1.0.1", "public key"},
        {"key with a blank after", package, prehashed, key_a + " ", "1.0.1", "public key"},
        {"the placeholder key", package, prehashed, "REPLACE_WITH_UPDATER_PUBKEY", "1.0.1",
         "public key"},
        {"a signature is not a key", package, prehashed, prehashed, "1.0.1", "public key"},
    };
    for (const Case& c : cases) {
        auto in_memory = verify_package(as_bytes(c.package), c.signature, c.key, c.announced);
        if (c.error.empty()) {
            // The text after << is evaluated only when the expectation fails, so error() is not
            // called on a successful result.
            EXPECT_TRUE(in_memory) << c.what << ": " << in_memory.error();
        } else {
            // Has to stop the test: the next line reads the error, which exists only when
            // verification failed.
            ASSERT_FALSE(in_memory) << c.what;
            EXPECT_NE(in_memory.error().find(c.error), std::string::npos)
                << c.what << ": " << in_memory.error();
        }

        // The same from a file, in pieces of several sizes.
        TempDir dir;
        // Written once per row and read back with four piece sizes. The folder belongs to this
        // turn of the loop and is removed at its end.
        write_file(dir.path() / "package", c.package);
        // One byte at a time puts a boundary between all bytes, 7 never lines up with power-of-two
        // blocks except at multiples of both, 4096 is a common block size, and 1 MiB makes large
        // pieces. The verdict may not depend on where the pieces are cut.
        for (std::size_t chunk :
             {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{1} << 20}) {
            auto from_file =
                verify_package_file(dir.path() / "package", c.signature, c.key, c.announced, chunk);
            EXPECT_EQ(from_file.has_value(), in_memory.has_value())
                << c.what << ", chunk " << chunk;
            // Both must have failed before their texts can be compared. If just one did, the
            // expectation above has already recorded the difference.
            if (!from_file && !in_memory) {
                EXPECT_EQ(from_file.error(), in_memory.error()) << c.what;
            }
        }
    }
}

TEST(UpdateSignatureTest, DecodesKeyAndSignature) {
    // The three parses are checked one by one before use, because the expectations below
    // dereference all of them.
    auto key = parse_public_key(fixture("key_a.pub"));
    ASSERT_TRUE(key) << key.error();
    auto prehashed = parse_signature(fixture("prehashed.sig"));
    ASSERT_TRUE(prehashed) << prehashed.error();
    auto legacy = parse_signature(fixture("legacy.sig"));
    ASSERT_TRUE(legacy) << legacy.error();
    EXPECT_EQ(prehashed->algorithm, SignatureAlgorithm::prehashed);
    EXPECT_EQ(legacy->algorithm, SignatureAlgorithm::pure);
    // The key id is what links a signature to its key. It lets verification say "another key" for
    // a mismatch instead of reporting a bad package signature.
    EXPECT_EQ(prehashed->key_id, key->key_id);
    // The fields are separated by tabs, and the last one is where the signed version is read from.
    EXPECT_EQ(prehashed->trusted_comment, "timestamp:1700000000\tfile:package.bin\tversion:1.0.1");
    EXPECT_NE(parse_signature(fixture("other_key.sig"))->key_id, key->key_id);
    // 152 is 38 groups of four base64 characters. An editor that adds a line end on saving would
    // make it 153, and keys with a blank around them are refused.
    EXPECT_EQ(fixture("key_a.pub").size(), 152u);
}

TEST(UpdateSignatureTest, OnlyPureEd25519GathersThePackage) {
    // Fed more than the limit: "ED" keeps only a digest and goes on to a
    // verdict on the signature; "Ed" must hold every byte, and gives up.
    const std::size_t limit = 1000;
    const std::string package = fixture("package.bin");
    // With a smaller sample neither verifier would reach the limit and the test would show
    // nothing.
    ASSERT_GT(package.size(), limit);

    auto prehashed =
        PackageVerifier::create(fixture("prehashed.sig"), fixture("key_a.pub"), "1.0.1", limit);
    ASSERT_TRUE(prehashed) << prehashed.error();
    // Feeds exact pieces of 100 bytes. subspan requires the full count to be available, so the
    // sample's length has to be a multiple of 100.
    for (std::size_t at = 0; at < package.size(); at += 100) {
        ASSERT_TRUE(prehashed->update(as_bytes(package).subspan(at, 100)));
    }
    auto verified = prehashed->finish();
    EXPECT_TRUE(verified) << verified.error();

    auto legacy =
        PackageVerifier::create(fixture("legacy.sig"), fixture("key_a.pub"), "1.0.1", limit);
    ASSERT_TRUE(legacy) << legacy.error();
    // Starts out as success, which lets the loop below run its first turn.
    expected<void, std::string> fed;
    std::size_t at = 0;
    // Ten pieces make 1000 bytes, exactly the limit, and are accepted. The eleventh, at offset
    // 1000, is refused, and the step still runs before the condition is tested again, so at ends
    // as 1100.
    for (; at < package.size() && fed; at += 100) {
        fed = legacy->update(as_bytes(package).subspan(at, 100));
    }
    ASSERT_FALSE(fed);
    EXPECT_EQ(at, 1100u);  // refused with the piece that crossed the limit
    EXPECT_EQ(fed.error(), "the package is too big to verify");
    // A refused piece is final. Were finish() to succeed here, a caller that overlooked the failed
    // update could take a partly read package as verified.
    EXPECT_FALSE(legacy->finish());
}

TEST(UpdateSignatureTest, ReadsTheSignedVersion) {
    struct Case {
        std::string_view comment;
        // Empty optional and empty text differ: the first means the comment has no version field,
        // the second a field with nothing after the colon.
        std::optional<std::string_view> version;
    };
    // A field counts when it begins at the start of the comment or right after a tab, so xversion:
    // and a version: after a blank are not found. With two fields the first wins, and a later one
    // cannot override it.
    const Case cases[] = {
        {"timestamp:1\tversion:1.0.2", "1.0.2"},
        {"version:1.0.2\tversion:1.0.3", "1.0.2"},  // the first field
        {"timestamp:1\tfile:x", std::nullopt},
        {"timestamp:1 version:1.0.2", std::nullopt},  // only tabs separate fields
        {"xversion:1.0.2", std::nullopt},
        {"version:", ""},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(signed_version(c.comment), c.version) << c.comment;

    // When both sides are versions, leading v letters are ignored and the rest is compared
    // including build metadata, so 1.0.1+a does not match 1.0.1+b although a release number
    // comparison would call them equal.
    EXPECT_TRUE(signed_version_matches("1.0.1", "1.0.1"));
    EXPECT_TRUE(signed_version_matches("v1.0.1", "vv1.0.1"));
    EXPECT_FALSE(signed_version_matches("1.0.2", "1.0.1"));
    EXPECT_FALSE(signed_version_matches("1.0.1+a", "1.0.1+b"));
    // Not both versions: exact text.
    EXPECT_TRUE(signed_version_matches("latest", "latest"));
    // Stripping the v belongs to the version comparison. Neither text is a version here, so the
    // letters count and the two differ. In the same way 1.0 is not completed to 1.0.0.
    EXPECT_FALSE(signed_version_matches("vlatest", "latest"));
    EXPECT_FALSE(signed_version_matches("1.0", "1.0.0"));
    EXPECT_TRUE(signed_version_matches("", ""));
}

// ---- start rule and dialogs -------------------------------------------------------

TEST(UpdateStartTest, ChecksOnlyWithAUsableKey) {
    const std::string key = fixture("key_a.pub");
    struct Case {
        // The whole settings object; the key is looked for under updater and then pubkey. A
        // missing level, a null and a value that is not a string all lead to skip.
        Json settings;
        CheckStart start;
    };
    // Run does not mean that the key is valid. Text that is no key at all, such as a single zero
    // width space, still starts the check, and a bad key is reported later by verification. Blank
    // text and the exact placeholder are treated as no key. Other members, such as an empty
    // endpoints list, play no part in the decision.
    const Case cases[] = {
        {Json::object(), CheckStart::skip},
        {Json{{"updater", "x"}}, CheckStart::skip},
        {Json{{"updater", Json::object()}}, CheckStart::skip},
        {Json{{"updater", {{"pubkey", nullptr}}}}, CheckStart::skip},
        {Json{{"updater", {{"pubkey", 5}}}}, CheckStart::skip},
        {Json{{"updater", {{"pubkey", Json::array({key})}}}}, CheckStart::skip},
        {Json{{"updater", {{"pubkey", ""}}}}, CheckStart::skip},
        {Json{{"updater", {{"pubkey", " \t \n"}}}}, CheckStart::skip},
        // Unicode White_Space: NBSP, ideographic space, line separator, NEL.
        {Json{{"updater", {{"pubkey", "\u00a0\u3000\u2028\u0085"}}}}, CheckStart::skip},
        {Json{{"updater", {{"pubkey", "REPLACE_WITH_UPDATER_PUBKEY"}}}}, CheckStart::skip},
        // The placeholder is compared untrimmed.
        {Json{{"updater", {{"pubkey", " REPLACE_WITH_UPDATER_PUBKEY"}}}}, CheckStart::run},
        {Json{{"updater", {{"pubkey", "REPLACE_WITH_UPDATER_PUBKEY\t"}}}}, CheckStart::run},
        {Json{{"updater", {{"pubkey", "replace_with_updater_pubkey"}}}}, CheckStart::run},
        // Zero width space is not White_Space.
        {Json{{"updater", {{"pubkey", "\u200b"}}}}, CheckStart::run},
        {Json{{"updater", {{"pubkey", key}}}}, CheckStart::run},
        {Json{{"updater", {{"pubkey", key}, {"endpoints", Json::array()}}}}, CheckStart::run},
    };
    for (const Case& c : cases) EXPECT_EQ(check_start(c.settings), c.start) << c.settings.dump();
    EXPECT_EQ(check_start_for_key(std::nullopt), CheckStart::skip);
    // The byte 0xFF is not valid UTF-8. It must not be mistaken for white space or stop the scan,
    // so the rule says run. It is passed as a plain view, since dumping a Json string with such a
    // byte throws.
    EXPECT_EQ(check_start_for_key(std::string_view("\xff")), CheckStart::run);
}

TEST(UpdateDialogTest, PromptAndFailureTexts) {
    const MessageDialog prompt = update_prompt();
    EXPECT_EQ(prompt.title, "Pelarong");
    // The neighbouring literals join into one string, compared byte for byte: two Thai phrases in
    // code point escapes with a dash between them.
    EXPECT_EQ(prompt.message,
              "\u0e21\u0e35\u0e40\u0e27\u0e2d\u0e23\u0e4c\u0e0a\u0e31\u0e19\u0e43\u0e2b\u0e21\u0e48"
              " \u2014 "
              "\u0e2d\u0e31\u0e1b\u0e40\u0e14\u0e15\u0e15\u0e2d\u0e19\u0e19\u0e35\u0e49?");
    EXPECT_EQ(prompt.level, DialogLevel::information);
    // The accepting button comes first. The labels are more than display text, because
    // prompt_answer recognises the pressed button by them.
    EXPECT_EQ(prompt.buttons, (std::vector<std::string>{"อัปเดต", "ไว้ทีหลัง"}));

    // The link in the message is built from the host alone: port 8443 and the path /store/ are
    // dropped and /download is put after shop.orrimba.games.
    const MessageDialog failure =
        update_failure_dialog(*url::parse("https://shop.orrimba.games:8443/store/"));
    EXPECT_EQ(failure.title, "Pelarong");
    EXPECT_EQ(failure.message,
              "อัปเดตไม่สำเร็จ ลองใหม่ครั้งหน้าที่เปิดแอป หรือดาวน์โหลดเวอร์ชันล่าสุดที่ "
              "shop.orrimba.games/download");
    EXPECT_EQ(failure.level, DialogLevel::error);
    // No custom buttons are listed, unlike in the prompt: there is no choice to make.
    EXPECT_TRUE(failure.buttons.empty());
}

TEST(UpdateDialogTest, OnlyTheUpdateButtonOrOkAccepts) {
    struct Case {
        // A dialog reports either the label of a custom button or one of the standard answers, or
        // neither, so both members are optional.
        DialogResult result;
        PromptAnswer answer;
    };
    // Accepting needs an exact label, OK or Yes, and everything else declines, including no answer
    // at all. One blank after the label is enough to decline, so the labels here and in the prompt
    // have to change together.
    const Case cases[] = {
        {{"อัปเดต", std::nullopt}, PromptAnswer::accept},
        {{"ไว้ทีหลัง", std::nullopt}, PromptAnswer::decline},
        {{"อัปเดต ", std::nullopt}, PromptAnswer::decline},
        {{std::nullopt, StandardAnswer::ok}, PromptAnswer::accept},
        {{std::nullopt, StandardAnswer::yes}, PromptAnswer::accept},
        {{std::nullopt, StandardAnswer::no}, PromptAnswer::decline},
        {{std::nullopt, StandardAnswer::cancel}, PromptAnswer::decline},
        {{std::nullopt, StandardAnswer::closed}, PromptAnswer::decline},  // Escape, close box
        {{std::nullopt, std::nullopt}, PromptAnswer::decline},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(prompt_answer(c.result), c.answer) << c.result.pressed_button.value_or("-");
    }
}

// ---- package kinds -------------------------------------------------------------------

TEST(UpdatePackageTest, RecognisesKindsByFirstBytes) {
    using namespace std::string_literals;
    // The start of an ar archive: eight bytes of magic with its line end, then a member header
    // whose name field is 16 bytes wide. "debian-binary" has 13 characters and is filled with
    // three blanks. The spacing is part of the data and must survive any reformatting.
    const std::string deb_member =
        "!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n";
    struct Case {
        // Rows with an embedded NUL need the s suffix, which keeps the literal's full length.
        // Without it, "PK\x03\x04\x14\x00" would lose its last byte, and longer rows would end at
        // their first NUL.
        std::string bytes;
        PackageKind kind;
    };
    // Several rows are valid starts cut or changed by one detail, to fix how much has to match. In
    // the ar rows the name may be closed by a slash or by blanks, but the full 16 bytes must be
    // there. The ELF row is split into two literals because E is a hexadecimal digit and would
    // otherwise join the escape before it.
    const Case cases[] = {
        {"MZ\x90\x00\x03"s, PackageKind::nsis},
        {"MZ", PackageKind::nsis},
        {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\x00\x00"s, PackageKind::msi},
        {"\xD0\xCF\x11\xE0\xA1\xB1\x1A"s, PackageKind::unknown},  // one byte short
        {"PK\x03\x04\x14\x00"s, PackageKind::zip},
        {"PK\x05\x06\x00\x00"s, PackageKind::zip},  // an empty archive
        {"PK\x07\x08"s, PackageKind::zip},
        {"PK00PK\x03\x04"s, PackageKind::zip},
        {"PK00PK\x05\x06"s, PackageKind::unknown},
        {"PK\x01\x02"s, PackageKind::unknown},
        {deb_member, PackageKind::deb},
        {"!<arch>\ndebian-binary/  "s, PackageKind::deb},
        {"!<arch>\ndebian-binary"s, PackageKind::unknown},  // field cut short
        {"!<arch>\ncontrol.tar.gz   "s, PackageKind::unknown},
        {"!<arch>\ndebian-binaryx  "s, PackageKind::unknown},
        {"!<arch>\n"s, PackageKind::unknown},
        {"mz", PackageKind::unknown},
        {"M", PackageKind::unknown},
        {"\x7f"
         "ELF",
         PackageKind::unknown},
        {"", PackageKind::unknown},
    };
    for (const Case& c : cases) {
        // PrintToString writes unprintable bytes as escapes, so a failing row can be recognised in
        // the output.
        EXPECT_EQ(recognise_package(as_bytes(c.bytes)), c.kind)
            << ::testing::PrintToString(c.bytes);
    }
    EXPECT_EQ(installer_file_suffix(PackageKind::deb), ".deb");
    EXPECT_EQ(installer_file_suffix(PackageKind::nsis), ".exe");
    EXPECT_EQ(installer_file_suffix(PackageKind::msi), ".msi");
}

TEST(UpdatePackageTest, ChoosesTheFirstLowerCaseInstallerInAnArchive) {
    struct Case {
        std::vector<std::string> names;
        // Position in the list of names, so the caller can find the archive entry again. Empty
        // when no name qualifies.
        std::optional<std::size_t> index;
        PackageKind kind = PackageKind::unknown;
    };
    // The order in the archive decides, not the depth or the kind: bin/setup.msi at index 1 is
    // chosen before setup.exe at index 2. The ending is matched in lower case on the last path
    // component and needs something before the dot, so .exe alone and dir.exe/readme do not count.
    const Case cases[] = {
        {{"Setup.EXE"}, std::nullopt},
        {{"setup.Msi", "setup.exe.txt", "exe", ".exe", "dir.exe/readme"}, std::nullopt},
        {{"readme.txt", "bin/setup.msi", "setup.exe"}, 1, PackageKind::msi},
        {{"a.exe", "b.exe"}, 0, PackageKind::nsis},
        {{"x/.y/Launcher Setup 1.0.1.exe"}, 0, PackageKind::nsis},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        auto chosen = choose_archive_installer(c.names);
        // Once both sides are known to agree on whether there is a choice, testing one of them is
        // enough before dereferencing both.
        ASSERT_EQ(chosen.has_value(), c.index.has_value()) << ::testing::PrintToString(c.names);
        if (chosen) {
            EXPECT_EQ(chosen->index, *c.index);
            EXPECT_EQ(chosen->kind, c.kind);
        }
    }
}

// ---- ZIP extraction ---------------------------------------------------------------------

struct ZipEntry {
    enum class Type { file, folder, symlink };
    std::string name;
    Type type = Type::file;
    std::string content;  // or the link's target
};

// Builds the archive with libarchive in the order given and does not check the names, so the tests
// can produce entries that climb out of the folder. An existing file at the path is replaced.
void write_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
#ifdef _WIN32
    // Paths are wide strings on Windows and narrow ones elsewhere, so the matching open function
    // has to be chosen for c_str() to fit.
    ASSERT_EQ(archive_write_open_filename_w(a, path.c_str()), ARCHIVE_OK);
#else
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
#endif
    for (const ZipEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        switch (e.type) {
            case ZipEntry::Type::file:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_perm(entry, 0644);
                // libarchive wants the size with the header, before the data. It is the same
                // number of bytes that is written below.
                archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
                break;
            case ZipEntry::Type::folder:
                archive_entry_set_filetype(entry, AE_IFDIR);
                archive_entry_set_perm(entry, 0755);
                break;
            case ZipEntry::Type::symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_perm(entry, 0777);
                // The target is stored through the entry itself, which is why links, like folders,
                // skip the data step below.
                archive_entry_set_symlink(entry, e.content.c_str());
                break;
        }
        EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << e.name;
        if (e.type == ZipEntry::Type::file) {
            archive_write_data(a, e.content.data(), e.content.size());
        }
        // The header has been written by now, so the entry is no longer needed. A new one is made
        // for each turn, so a link target or size cannot carry over.
        archive_entry_free(entry);
    }
    // Closing writes the central directory at the end of the ZIP. The tests open the file right
    // after this function returns, so it must be complete by then.
    archive_write_close(a);
    archive_write_free(a);
}

// Every path under `root`, with file contents, skipping `except`.
std::set<std::string> snapshot(const fs::path& root, const fs::path& except) {
    // A sorted set, because directory iteration has no defined order and two snapshots of the same
    // tree must be equal.
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        if (it->path() == except) {
            // Without this the iterator would still go down into the excluded folder and list its
            // contents, since continue alone skips just the folder's own line.
            it.disable_recursion_pending();
            continue;
        }
        std::string line = it->path().string();
        // Links are tested first because is_regular_file follows them: a link to a file would
        // otherwise be recorded as that file's path and contents, and replacing a file by a link
        // to an equal one would go unseen. Folders are recorded by their path alone.
        if (it->is_symlink()) {
            line += " -> " + fs::read_symlink(it->path()).string();
        } else if (it->is_regular_file()) {
            line += ": " + read_file(it->path());
        }
        out.insert(line);
    }
    return out;
}

TEST(UpdateArchiveTest, ExtractsFilesAndChoosesTheInstaller) {
    TempDir dir;
    const fs::path zip = dir.path() / "package.zip";
    // The order is deliberate for the choice: Setup.EXE comes first but has a capital ending, and
    // the msi stands before setup.exe and so wins. The contents differ, so reading a file back
    // tells which entry it came from.
    write_zip(zip, {{"docs", ZipEntry::Type::folder, ""},
                    {"docs/readme.txt", ZipEntry::Type::file, "hi"},
                    {"Setup.EXE", ZipEntry::Type::file, "MZ-upper"},
                    {"bin/launcher-setup.msi", ZipEntry::Type::file, "msi"},
                    {"setup.exe", ZipEntry::Type::file, "MZ"}});
    // The first package_sniff_size bytes are enough to recognise the kind, so a caller need not
    // load the whole package. The temporary string lives until the end of this statement, which
    // covers the view into it.
    EXPECT_EQ(recognise_package(as_bytes(read_file(zip).substr(0, package_sniff_size))),
              PackageKind::zip);
    const fs::path out = dir.path() / "out";
    fs::create_directory(out);

    auto installer = extract_zip_installer(zip, out);
    ASSERT_TRUE(installer) << installer.error();
    // The result lies under the canonical folder. Comparing with out itself would fail where the
    // temporary folder is reached through a link.
    EXPECT_EQ(installer->path, fs::canonical(out) / "bin/launcher-setup.msi");
    EXPECT_EQ(installer->kind, PackageKind::msi);
    EXPECT_EQ(read_file(installer->path), "msi");
    // The whole archive is unpacked, not just the installer, so an installer can find files that
    // lie beside it.
    EXPECT_EQ(read_file(out / "docs/readme.txt"), "hi");
    EXPECT_EQ(read_file(out / "setup.exe"), "MZ");
}

TEST(UpdateArchiveTest, AnArchiveWithoutALowerCaseInstallerInstallsNothing) {
    TempDir dir;
    const fs::path zip = dir.path() / "package.zip";
    write_zip(zip, {{"Setup.EXE", ZipEntry::Type::file, "MZ"}});
    fs::create_directory(dir.path() / "out");
    auto installer = extract_zip_installer(zip, dir.path() / "out");
    ASSERT_FALSE(installer);
    // The exact text sets this case apart from a damaged archive: the file was readable, but its
    // one entry has a capital ending.
    EXPECT_EQ(installer.error(), "the archive holds no installer");

    // The first four bytes are those of a real ZIP, so recognition by first bytes would accept it.
    // The extraction itself has to notice that nothing usable follows.
    write_file(dir.path() / "not.zip", "PK\x03\x04 and then nothing of a zip");
    EXPECT_FALSE(extract_zip_installer(dir.path() / "not.zip", dir.path() / "out"));
    EXPECT_FALSE(extract_zip_installer(zip, dir.path() / "missing"));
}

TEST(UpdateArchiveTest, WritesNothingOutsideTheFolder) {
    using T = ZipEntry::Type;
    TempDir dir;
    // The folder "out" in a small world whose every byte is compared before
    // and after; the archives lie outside it.
    const fs::path world = dir.path() / "world";
    const fs::path outside = world / "outside";
    const fs::path out = world / "out";
    // Creates world on the way. The out folder is made afresh for each case below.
    fs::create_directories(outside);
    write_file(outside / "victim.txt", "original");
    struct Case {
        std::string_view what;
        std::vector<ZipEntry> entries;
    };
    // The escaping names are aimed at places the snapshot covers. From out, ../escape.exe lands in
    // world, and a/../../escape.exe goes into a, back to out and up to world as well. The link
    // cases plant a link first and then write through it, so checking the entry names alone would
    // not catch them. In the last case the installer itself is a link to a file outside.
    const Case cases[] = {
        {"dot-dot", {{"ok.txt", T::file, "x"}, {"../escape.exe", T::file, "MZ"}}},
        {"dot-dot deeper", {{"a/../../escape.exe", T::file, "MZ"}}},
        {"dot-dot onto a file", {{"../outside/victim.txt", T::file, "changed"}}},
        {"absolute", {{(world / "abs.exe").string(), T::file, "MZ"}}},
        {"absolute onto a file", {{(outside / "victim.txt").string(), T::file, "changed"}}},
        {"link to a folder, then through it",
         {{"link", T::symlink, "../outside"}, {"link/victim.txt", T::file, "changed"}}},
        {"absolute link, then through it",
         {{"link", T::symlink, outside.string()}, {"link/new.exe", T::file, "MZ"}}},
        {"link as the installer", {{"setup.exe", T::symlink, (outside / "victim.txt").string()}}},
    };
    for (const Case& c : cases) {
        const fs::path zip = dir.path() / "package.zip";
        write_zip(zip, c.entries);
        // Clears what the previous case may have unpacked before it was refused, such as ok.txt or
        // a folder, so that each case starts from an empty folder.
        fs::remove_all(out);
        fs::create_directory(out);
        // Taken anew for each case and without out, whose contents are allowed to change. If one
        // case did damage, it alone is reported and later cases are not blamed for it.
        const auto before = snapshot(world, out);

        auto installer = extract_zip_installer(zip, out);
        EXPECT_FALSE(installer) << c.what;
        // The refusal alone is not enough: an extractor could write a file outside first and
        // report the error afterwards.
        EXPECT_EQ(snapshot(world, out), before) << c.what;
        // Nothing inside the folder is a link either.
        for (const auto& e : fs::recursive_directory_iterator(out)) {
            EXPECT_FALSE(e.is_symlink()) << c.what << ": " << e.path();
        }
    }
    // A fixed point for the whole run, independent of the snapshots, which are compared just with
    // each other.
    EXPECT_EQ(read_file(outside / "victim.txt"), "original");
}

// ---- installer command lines ---------------------------------------------------------------

TEST(UpdateInstallerTest, BuildsInstallerCommandLines) {
    struct Case {
        std::string_view what;
        PackageKind kind;
        InstallMode mode;
        std::vector<std::string> installer_args;
        // Empty means that the program is not to be started again. Otherwise these are the
        // arguments for the new start.
        std::optional<std::vector<std::string>> relaunch;
        std::optional<std::string_view> systemroot;
        std::string_view program;
        std::string_view arguments;
    };
    const std::string exe = R"(C:\Temp\u1\setup.exe)";
    const std::string msi = R"(C:\Temp\u1\setup.msi)";
    // The two kinds pass relaunch arguments differently. For nsis they follow /ARGS, and /R is
    // added in passive mode but not in basicUi. For msi they form one property value, quoted
    // twice: the argument b "c" first becomes "b \"c\"", then each quote in the joined text is
    // doubled and the whole is put in quotes. Without SYSTEMROOT the bare name msiexec.exe is
    // used.
    const Case cases[] = {
        {"nsis basicUi", PackageKind::nsis, InstallMode::basic_ui, {}, {}, {}, exe, "/UPDATE"},
        {"nsis quiet", PackageKind::nsis, InstallMode::quiet, {}, {}, {}, exe, "/S /UPDATE"},
        {"nsis passive", PackageKind::nsis, InstallMode::passive, {}, {}, {}, exe, "/P /UPDATE"},
        {"nsis passive, args",
         PackageKind::nsis,
         InstallMode::passive,
         {"/D=x", "/Q"},
         {},
         {},
         exe,
         "/P /UPDATE /D=x /Q"},
        {"nsis passive, relaunch",
         PackageKind::nsis,
         InstallMode::passive,
         {},
         {{"a", "b c"}},
         {},
         exe,
         R"(/P /UPDATE /R /ARGS a "b c")"},
        {"nsis basicUi, relaunch",
         PackageKind::nsis,
         InstallMode::basic_ui,
         {},
         {{"orrimba://x"}},
         {},
         exe,
         "/UPDATE /ARGS orrimba://x"},
        {"msi basicUi",
         PackageKind::msi,
         InstallMode::basic_ui,
         {},
         {},
         R"(C:\Windows)",
         R"(C:\Windows\System32\msiexec.exe)",
         R"(/i C:\Temp\u1\setup.msi /qb+ /promptrestart)"},
        {"msi quiet",
         PackageKind::msi,
         InstallMode::quiet,
         {},
         {},
         R"(C:\Windows)",
         R"(C:\Windows\System32\msiexec.exe)",
         R"(/i C:\Temp\u1\setup.msi /quiet /promptrestart)"},
        {"msi passive",
         PackageKind::msi,
         InstallMode::passive,
         {},
         {},
         R"(C:\Windows)",
         R"(C:\Windows\System32\msiexec.exe)",
         R"(/i C:\Temp\u1\setup.msi /passive /promptrestart)"},
        {"msi passive, no SYSTEMROOT",
         PackageKind::msi,
         InstallMode::passive,
         {},
         {},
         {},
         "msiexec.exe",
         R"(/i C:\Temp\u1\setup.msi /passive /promptrestart)"},
        {"msi passive, args",
         PackageKind::msi,
         InstallMode::passive,
         {"ALLUSERS=1"},
         {},
         {},
         "msiexec.exe",
         R"(/i C:\Temp\u1\setup.msi /passive /promptrestart ALLUSERS=1)"},
        {"msi passive, relaunch",
         PackageKind::msi,
         InstallMode::passive,
         {},
         {{"a", "b \"c\""}},
         {},
         "msiexec.exe",
         R"(/i C:\Temp\u1\setup.msi /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="a ""b \""c\""""")"},
    };
    for (const Case& c : cases) {
        InstallerOptions options{c.mode, c.installer_args, c.relaunch};
        // The row's kind picks the builder and with it the sample path. SYSTEMROOT matters for msi
        // alone, since an nsis installer is itself the program to run.
        InstallerCommand command = c.kind == PackageKind::nsis
                                       ? nsis_command(exe, options)
                                       : msi_command(msi, options, c.systemroot);
        EXPECT_EQ(command.program, c.program) << c.what;
        EXPECT_EQ(command.arguments_text(), c.arguments) << c.what;
    }

    // A path with blanks stays one argument.
    InstallerCommand spaced =
        msi_command(R"(C:\Users\Som Chai\AppData\Local\Temp\x.msi)", {}, std::nullopt);
    // The default options stand for passive mode without extra arguments, as /passive shows. The
    // quotes are needed because the command line is one string, which the started program splits
    // at blanks.
    EXPECT_EQ(spaced.arguments_text(),
              R"(/i "C:\Users\Som Chai\AppData\Local\Temp\x.msi" /passive /promptrestart)");
}

TEST(UpdateInstallerTest, QuotesWindowsArguments) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    // Windows programs read a backslash as an escape only when a quote follows the run of
    // backslashes. So a\\b c keeps its two, while the one at the end of "dir with space\" is
    // doubled, or it would escape the closing quote. In a\"b the backslash is doubled and the
    // quote gets its own, which makes three. Empty text needs quotes to exist as an argument.
    const Case cases[] = {
        {"plain", "plain"},
        {R"(C:\dir\file)", R"(C:\dir\file)"},
        {"", R"("")"},
        {"a b", R"("a b")"},
        {"a\tb", "\"a\tb\""},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(C:\dir with space\)", R"("C:\dir with space\\")"},
        {R"(a\"b)", R"("a\\\"b")"},
        {R"(a\\b c)", R"("a\\b c")"},
    };
    for (const Case& c : cases) EXPECT_EQ(quote_windows_argument(c.in), c.out) << c.in;
    EXPECT_EQ(parse_install_mode("basicUi"), InstallMode::basic_ui);
    EXPECT_EQ(parse_install_mode("quiet"), InstallMode::quiet);
    EXPECT_EQ(parse_install_mode("passive"), InstallMode::passive);
    // Names are matched letter for letter, and an unknown one gives no mode instead of a default,
    // which leaves that decision to the caller.
    EXPECT_EQ(parse_install_mode("Passive"), std::nullopt);
    EXPECT_EQ(parse_install_mode("basicui"), std::nullopt);
}

// ---- installer-kind marker ----------------------------------------------------------------

std::string marker_with(std::string_view field) {
    // Builds a marker as it stands in a program file: the prefix and then a field of fixed size.
    std::string out = installer_kind_marker_prefix();
    std::string padded(field);
    // Fills the rest of the field with NULs. A longer text would be cut to the field size, so it
    // would not test an overlong kind.
    padded.resize(installer_kind_field_size, '\0');
    return out + padded;
}

TEST(UpdateMarkerTest, ReadsTheKindFromTheMarker) {
    using namespace std::string_literals;
    struct Case {
        std::string bytes;
        InstallerKind kind;
    };
    // The field has to be a known name followed by NULs to its end. In "deb\0x" the x stands after
    // the first NUL, so the field is not accepted as deb, and debx is not taken for deb with
    // something after it. A marker that is one byte short is not read. With two markers the first
    // counts, here rpm.
    const Case cases[] = {
        {"head" + marker_with("deb") + "tail", InstallerKind::deb},
        {marker_with("rpm"), InstallerKind::rpm},
        {marker_with("appimage"), InstallerKind::appimage},
        {marker_with("msi"), InstallerKind::msi},
        {marker_with("nsis"), InstallerKind::nsis},
        {marker_with("unknown"), InstallerKind::unknown},
        {marker_with(""), InstallerKind::unknown},
        {marker_with("debx"), InstallerKind::unknown},
        {marker_with("DEB"), InstallerKind::unknown},
        {marker_with("deb\0x"s), InstallerKind::unknown},  // not NUL-padded
        {marker_with("deb").substr(0, installer_kind_marker_size - 1), InstallerKind::unknown},
        {marker_with("rpm") + marker_with("deb"), InstallerKind::rpm},  // the first
        {"no marker", InstallerKind::unknown},
        {"", InstallerKind::unknown},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_installer_kind(as_bytes(c.bytes)), c.kind)
            << ::testing::PrintToString(c.bytes);
    }
}

// This test program's own file.
fs::path own_program() {
#ifdef _WIN32
    // MAX_PATH is a starting size, not a limit: the loop doubles the buffer until the path fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // On success the returned length leaves out the closing NUL and so is smaller than the
        // buffer. A path that was cut returns the buffer size itself: with 260 characters of room,
        // 260 means try again with 520.
        if (length < path.size()) return path.substr(0, length);
        path.resize(path.size() * 2);
    }
#else
    // On Linux this link leads to the file of the running program, wherever it was started from.
    return "/proc/self/exe";
#endif
}

TEST(UpdateMarkerTest, APlainBuildIsUnknownAndPackagingPatchesIt) {
    // The test program is built like any other and never patched, so its marker still holds the
    // unpatched kind.
    EXPECT_EQ(current_installer_kind(), InstallerKind::unknown);

    // The program file holds the marker exactly once, and a patched copy
    // reads as patched.
    std::string program = read_file(own_program());
    // Fetched from a function and not written here as a literal: the literal would itself be
    // stored in the program file and could be counted as another prefix. The expected count of one
    // means that the function leaves no plain copy there either.
    const std::string prefix = installer_kind_marker_prefix();
    std::size_t count = 0;
    // Starts again one byte after each hit, so overlapping occurrences would be counted too.
    for (std::size_t at = program.find(prefix); at != std::string::npos;
         at = program.find(prefix, at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 1u);
    // A writable view of the string, so the patch below changes program in place. The reads before
    // and after it look at the same bytes, and the changed string is what is written to the file
    // later.
    auto bytes = std::as_writable_bytes(std::span(program.data(), program.size()));
    EXPECT_EQ(read_installer_kind(bytes), InstallerKind::unknown);
    // The result is the number of markers written, which lets packaging notice a program that has
    // none or more than one.
    EXPECT_EQ(write_installer_kind(bytes, InstallerKind::deb), 1u);
    EXPECT_EQ(read_installer_kind(bytes), InstallerKind::deb);

    TempDir dir;
    write_file(dir.path() / "program", program);
    // The overload for a path can fail on reading and so returns an error or a kind, unlike the
    // one for bytes, which reports a missing marker as unknown.
    auto from_file = read_installer_kind(dir.path() / "program");
    ASSERT_TRUE(from_file) << from_file.error();
    EXPECT_EQ(*from_file, InstallerKind::deb);
}

TEST(UpdateMarkerTest, FindsAMarkerAcrossReadBoundaries) {
    TempDir dir;
    // Read in 1 MiB pieces: markers that start just before, on and after
    // the boundary, and one in the very last bytes.
    const std::size_t mib = std::size_t{1} << 20;
    // At 1 MiB minus 30 the marker starts 30 bytes before the boundary, at minus 1 just its first
    // byte is in the first piece, and at exactly 1 MiB it opens the second. The last offset is
    // chosen so that the marker ends with the file. A reader that searched each piece by itself
    // would miss a marker split between two.
    for (std::size_t at : {mib - 30, mib - 1, mib, mib + 1, 3 * mib - installer_kind_marker_size}) {
        std::string bytes(3 * mib, 'x');
        // Replaces as many bytes as it inserts, so the file stays at 3 MiB and the last offset
        // really is its end.
        bytes.replace(at, installer_kind_marker_size, marker_with("appimage"));
        write_file(dir.path() / "program", bytes);
        auto kind = read_installer_kind(dir.path() / "program");
        ASSERT_TRUE(kind) << kind.error();
        EXPECT_EQ(*kind, InstallerKind::appimage) << at;
    }
    // A file that cannot be read is an error and not an unknown kind, so a wrong path is not taken
    // for an unpatched program.
    EXPECT_FALSE(read_installer_kind(dir.path() / "missing"));
}

TEST(UpdateProgressTest, ShareAndAmountText) {
    struct Case {
        std::uint64_t received;
        std::optional<std::uint64_t> total;
        // Empty when no share can be given: the total is unknown or zero, and dividing by zero has
        // to be avoided.
        std::optional<double> share;
        std::string text;
    };
    // The text counts in millions of bytes with one decimal, so 49,999 bytes still read 0.0. Share
    // and text are rounded separately: at 99,960,000 of 100,000,000 the text already says 100.0,
    // while the share stays at 0.9996 and the bar is not yet full.
    const Case cases[] = {
        {0, 85'000'000, 0.0, "0.0 / 85.0 MB"},
        {12'400'000, 85'000'000, 12.4 / 85.0, "12.4 / 85.0 MB"},
        {12'449'999, 85'000'000, 12'449'999.0 / 85e6, "12.4 / 85.0 MB"},  // rounds down
        {12'450'000, 85'000'000, 12.45 / 85.0, "12.5 / 85.0 MB"},         // half rounds up
        {99'960'000, 100'000'000, 0.9996, "100.0 / 100.0 MB"},
        {85'000'000, 85'000'000, 1.0, "85.0 / 85.0 MB"},
        {90'000'000, 85'000'000, 1.0, "90.0 / 85.0 MB"},  // more than announced: full, not over
        {49'999, 1'000, 1.0, "0.0 / 0.0 MB"},
        {536'870'912, 536'870'912, 1.0, "536.9 / 536.9 MB"},  // the largest package taken
        {3'000'000, std::nullopt, std::nullopt, "3.0 MB"},    // size unknown: a moving bar
        {0, std::nullopt, std::nullopt, "0.0 MB"},
        {0, 0, std::nullopt, "0.0 / 0.0 MB"},  // an empty announced body has no share to show
    };
    for (const Case& c : cases) {
        const DownloadProgress progress{c.received, c.total};
        SCOPED_TRACE(c.text);
        const auto share = progress_share(progress);
        // Ends the test if just one side has a share, since both are dereferenced below.
        ASSERT_EQ(share.has_value(), c.share.has_value());
        if (share) {
            // Allows for a difference in the last bits: 12.4 / 85.0 and 12,400,000 / 85,000,000
            // are the same number on paper but may round differently as doubles.
            EXPECT_DOUBLE_EQ(*share, *c.share);
        }
        EXPECT_EQ(progress_amount_text(progress), c.text);
    }
}

TEST(UpdateProgressTest, ThrottleLetsThroughTheFirstThenOnePerIntervalAndTheEnd) {
    using namespace std::chrono_literals;
    // A made-up time. The throttle is told the time with each call, so the steps need no waiting
    // and give the same result on a slow machine.
    const ProgressThrottle::Clock::time_point start{1h};
    struct Step {
        std::chrono::milliseconds at;
        std::uint64_t received;
        std::optional<std::uint64_t> total;
        bool reported;
    };
    // The interval counts from the last report, not from the last call: 249 ms after the first is
    // too soon and 250 is enough. At 310 just 60 ms have passed, but received equals total, so it
    // goes through. At 600 at least 290 ms have passed since any report, and 700 comes 100 ms
    // after that one.
    const Step steps[] = {
        {0ms, 10, 1000, true},     // the first
        {100ms, 20, 1000, false},  // too soon
        {249ms, 30, 1000, false},
        {250ms, 40, 1000, true},  // one interval after the last report
        {300ms, 50, 1000, false},
        {310ms, 1000, 1000, true},  // complete: shown at once, however soon
        {600ms, 60, std::nullopt, true},
        {700ms, 70, std::nullopt, false},  // an unknown size never completes early
    };
    // One throttle serves all steps and remembers its last report, so the steps depend on each
    // other and must stay in order of time.
    ProgressThrottle throttle(250ms);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at.count());
        EXPECT_EQ(throttle.should_report({step.received, step.total}, start + step.at),
                  step.reported);
    }
}

}  // namespace
}  // namespace orrimba::update

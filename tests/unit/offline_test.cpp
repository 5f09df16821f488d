// The offline page: which failures bring it up, where it lives, and how its
// files are served.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>

#include "config/config.hpp"
#include "offline/offline_page.hpp"
#include "url/url.hpp"

namespace orrimba {
namespace {

using offline::FailedNavigation;
using offline::NonceError;
using offline::StyleNonce;
using offline::WebErrorStatus;

TEST(OfflineFallback, OnlyConnectivityFailuresShowTheOfflinePage) {
    constexpr auto show = FailedNavigation::show_offline_page;
    constexpr auto leave = FailedNavigation::leave_alone;
    struct Case {
        int status;
        FailedNavigation expected;
    };
    const Case cases[] = {
        {0, leave},                    // unknown
        {1, leave},                    // certificate common name incorrect
        {2, leave},                    // certificate expired
        {3, leave},                    // client certificate contains errors
        {4, leave},                    // certificate revoked
        {5, leave},                    // certificate invalid
        {6, show},                     // server unreachable
        {7, show},                     // timeout
        {8, leave},                    // invalid HTTP response
        {9, show},                     // connection aborted
        {10, show},                    // connection reset
        {11, show},                    // disconnected
        {12, show},                    // cannot connect
        {13, show},                    // host name not resolved
        {14, leave},                   // cancelled, also the navigation policy's own stops
        {15, leave},                   // redirect failed
        {16, leave},                   // beyond the known statuses
        {-1, leave}, {0x3EC0, leave},  // the mask of the seven is not itself one of them
    };
    for (const Case& c : cases) {
        EXPECT_EQ(offline::after_failed_navigation(static_cast<WebErrorStatus>(c.status)),
                  c.expected)
            << "status " << c.status;
    }
}

TEST(OfflinePage, AddressAndItsScriptAreServedOnTheLocalOrigin) {
    auto page = url::parse(offline::page_address);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->href(), offline::page_address);  // already in canonical form
    auto file = offline::built_in_file(*page);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->resource, "offline/index.html");
    EXPECT_EQ(file->content_type, "text/html; charset=utf-8");
    EXPECT_EQ(file->style_nonce, StyleNonce::insert);

    // The page loads its script by the relative reference "offline.js".
    auto script = url::parse("offline.js", &*page);
    ASSERT_TRUE(script);
    file = offline::built_in_file(*script);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->resource, "offline/offline.js");
    EXPECT_EQ(file->content_type, "text/javascript; charset=utf-8");
    EXPECT_EQ(file->style_nonce, StyleNonce::none);
}

TEST(OfflinePage, OnlyThePagesOwnFilesAreFoundByPath) {
    struct Case {
        std::string_view path;
        std::optional<std::string_view> resource;
    };
    const Case cases[] = {
        {"/index.html", "offline/index.html"},
        {"/offline.js", "offline/offline.js"},
        {"", std::nullopt},
        {"/", std::nullopt},
        {"index.html", std::nullopt},  // not a path on the origin
        {"//index.html", std::nullopt},
        {"/index.html/", std::nullopt},
        {"/INDEX.HTML", std::nullopt},
        {"/index.htm", std::nullopt},
        {"/index.html ", std::nullopt},
        {std::string_view("/index.html\0", 12), std::nullopt},
        {"/offline/index.html", std::nullopt},  // the resource name is not a path
        {"/../index.html", std::nullopt},
        {"/./index.html", std::nullopt},
        {"/x/../index.html", std::nullopt},
        {"/../../etc/passwd", std::nullopt},
        {"/%2e%2e/index.html", std::nullopt},
        {"/%2E%2E/%2e%2e/etc/passwd", std::nullopt},
        {"/%69ndex.html", std::nullopt},  // an encoded "i" is not the page either
        {"/index%2ehtml", std::nullopt},
        {"/..%2findex.html", std::nullopt},
        {"/index.html?x=1", std::nullopt},
        {"/offline.js?", std::nullopt},
        {"/x?/index.html", std::nullopt},
        {"/index.html#top", std::nullopt},
        {"/icon.svg", std::nullopt},
        {"/resources.gresource", std::nullopt},
    };
    for (const Case& c : cases) {
        auto file = offline::built_in_file(c.path);
        std::optional<std::string_view> resource;
        if (file) resource = file->resource;
        EXPECT_EQ(resource, c.resource) << c.path;
    }
}

TEST(OfflinePage, OnlyRequestsOnTheLocalOriginItselfAreFound) {
    struct Case {
        std::string_view request;
        std::optional<std::string_view> resource;
    };
    const Case cases[] = {
        {"orrimba-asset://localhost/index.html", "offline/index.html"},
        {"orrimba-asset://localhost/offline.js", "offline/offline.js"},
        // Dot segments are resolved by the URL parser first, as the engine
        // resolves them before it asks: the same file, nothing outside it.
        {"orrimba-asset://localhost/x/../index.html", "offline/index.html"},
        {"orrimba-asset://localhost/%2e%2e/offline.js", "offline/offline.js"},
        {"orrimba-asset://localhost/../../etc/passwd", std::nullopt},
        {"orrimba-asset://localhost/index.html#top", "offline/index.html"},
        {"orrimba-asset://localhost/index.html?x=1", std::nullopt},
        {"orrimba-asset://localhost/index.html?", std::nullopt},
        {"orrimba-asset://localhost/", std::nullopt},
        {"orrimba-asset://localhost", std::nullopt},
        {"orrimba-asset://localhost:8080/index.html", std::nullopt},
        {"orrimba-asset://user@localhost/index.html", std::nullopt},
        {"orrimba-asset://other/index.html", std::nullopt},
        {"orrimba-asset://localhost.evil/index.html", std::nullopt},
        {"orrimba-asset:/index.html", std::nullopt},
        {"orrimba-asset:index.html", std::nullopt},
        {"http://localhost/index.html", std::nullopt},
        {"https://shop.example/index.html", std::nullopt},
    };
    for (const Case& c : cases) {
        auto request = url::parse(c.request);
        ASSERT_TRUE(request) << c.request;
        auto file = offline::built_in_file(*request);
        std::optional<std::string_view> resource;
        if (file) resource = file->resource;
        EXPECT_EQ(resource, c.resource) << c.request;
    }
}

std::array<std::byte, offline::style_nonce_bytes> bytes_from(unsigned char first) {
    std::array<std::byte, offline::style_nonce_bytes> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::byte(first + i * 17);
    return out;
}

TEST(StyleNonce, FollowsItsRandomInputAndIsBase64) {
    const std::string a = offline::style_nonce(bytes_from(0));
    const std::string b = offline::style_nonce(bytes_from(1));
    EXPECT_NE(a, b);
    EXPECT_EQ(a, offline::style_nonce(bytes_from(0)));
    EXPECT_EQ(offline::style_nonce(std::array<std::byte, 16>{}), "AAAAAAAAAAAAAAAAAAAAAA");
    std::array<std::byte, 16> ones{};
    ones.fill(std::byte{0xff});
    EXPECT_EQ(offline::style_nonce(ones), "_____________________w");

    const std::string fresh = offline::fresh_style_nonce();
    EXPECT_EQ(fresh.size(), 22u);
    EXPECT_NE(fresh, offline::fresh_style_nonce());
}

const std::string configured_policy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; connect-src https://shop.example";

TEST(ContentSecurityPolicy, AddsTheNonceToStyleSrcAndNothingElse) {
    struct Case {
        std::string policy;
        std::string nonce;
        std::string expected;
    };
    const Case cases[] = {
        {configured_policy, "AbC-_9",
         "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline' "
         "'nonce-AbC-_9'; img-src 'self' data:; connect-src https://shop.example"},
        {"style-src 'self'", "bm9uY2U=", "style-src 'self' 'nonce-bm9uY2U='"},
        {"style-src 'self';", "n0", "style-src 'self' 'nonce-n0';"},
        {"connect-src https://a.example; STYLE-SRC 'self'  ; img-src data:", "n0",
         "connect-src https://a.example; STYLE-SRC 'self' 'nonce-n0'  ; img-src data:"},
        // Not the directive by a longer or embedded name.
        {"style-src-elem 'self'; x-style-src a; style-src b", "n0",
         "style-src-elem 'self'; x-style-src a; style-src b 'nonce-n0'"},
        // Only the first of a name counts in the engine, so only it gets the nonce.
        {"style-src a; style-src b", "n0", "style-src a 'nonce-n0'; style-src b"},
        {"default-src 'self';\tstyle-src\t'self'", "n0",
         "default-src 'self';\tstyle-src\t'self' 'nonce-n0'"},
    };
    for (const Case& c : cases) {
        auto policy = offline::content_security_policy(c.policy, c.nonce);
        ASSERT_TRUE(policy) << c.policy;
        EXPECT_EQ(*policy, c.expected);
    }
}

TEST(ContentSecurityPolicy, RefusesWhatCannotCarryTheNonce) {
    struct Case {
        std::string policy;
        std::string nonce;
        NonceError error;
    };
    const Case cases[] = {
        {"default-src 'self'; img-src data:", "n0", NonceError::no_style_directive},
        {"", "n0", NonceError::no_style_directive},
        {"default-src 'self' style-src", "n0", NonceError::no_style_directive},
        {configured_policy, "", NonceError::invalid_nonce},
        {configured_policy, "===", NonceError::invalid_nonce},
        {configured_policy, "ab===", NonceError::invalid_nonce},
        {configured_policy, "a=b", NonceError::invalid_nonce},
        {configured_policy, "ab' 'unsafe-inline", NonceError::invalid_nonce},
        {configured_policy, "ab; script-src *", NonceError::invalid_nonce},
        {configured_policy, "ab\r\nX-Header: 1", NonceError::invalid_nonce},
        {configured_policy, "ab\"><script>", NonceError::invalid_nonce},
    };
    for (const Case& c : cases) {
        auto policy = offline::content_security_policy(c.policy, c.nonce);
        ASSERT_FALSE(policy) << c.policy << " / " << c.nonce;
        EXPECT_EQ(policy.error(), c.error) << c.policy << " / " << c.nonce;
    }
}

TEST(ContentSecurityPolicy, ConfiguredPolicyKeepsTheShopOriginAsItsOnlyConnection) {
    const std::string nonce = offline::fresh_style_nonce();
    auto policy = offline::content_security_policy(config::embedded_content_policy(), nonce);
    ASSERT_TRUE(policy);
    EXPECT_NE(policy->find("style-src 'self' 'unsafe-inline' 'nonce-" + nonce + "';"),
              std::string::npos)
        << *policy;
    const std::string connect = "; connect-src " + config::shop_origin_without_slash();
    ASSERT_GE(policy->size(), connect.size());
    EXPECT_EQ(policy->substr(policy->size() - connect.size()), connect);
    EXPECT_EQ(policy->find("connect-src"), policy->rfind("connect-src"));
}

TEST(PageNonce, ReplacesTheOnePlaceholder) {
    struct Case {
        std::string page;
        std::string expected;
    };
    const Case cases[] = {
        {"<style nonce=\"@STYLE_NONCE@\">p{}</style>", "<style nonce=\"N0n-ce_\">p{}</style>"},
        {"@STYLE_NONCE@", "N0n-ce_"},
        {"@STYLE_NONCE@@", "N0n-ce_@"},
    };
    for (const Case& c : cases) {
        auto page = offline::page_with_nonce(c.page, "N0n-ce_");
        ASSERT_TRUE(page) << c.page;
        EXPECT_EQ(*page, c.expected);
    }

    struct Refused {
        std::string page;
        std::string nonce;
        NonceError error;
    };
    const Refused refused[] = {
        {"<style>p{}</style>", "n0", NonceError::placeholder_missing},
        {"", "n0", NonceError::placeholder_missing},
        {"<style nonce=\"@style_nonce@\">", "n0", NonceError::placeholder_missing},
        {"<style nonce=\"@STYLE_NONCE@\"><style nonce=\"@STYLE_NONCE@\">", "n0",
         NonceError::placeholder_repeated},
        {"@STYLE_NONCE", "n0", NonceError::placeholder_missing},
        {"<style nonce=\"@STYLE_NONCE@\">", "x\" onload=\"f()", NonceError::invalid_nonce},
        {"<style nonce=\"@STYLE_NONCE@\">", "", NonceError::invalid_nonce},
    };
    for (const Refused& r : refused) {
        auto page = offline::page_with_nonce(r.page, r.nonce);
        ASSERT_FALSE(page) << r.page;
        EXPECT_EQ(page.error(), r.error) << r.page;
    }
}

TEST(PageNonce, TwoResponsesCarryTwoNoncesInHeaderAndPageAlike) {
    const std::string page = "<style nonce=\"@STYLE_NONCE@\">p{}</style>";
    std::string seen[2];
    for (unsigned char i = 0; i < 2; ++i) {
        const std::string nonce = offline::style_nonce(bytes_from(i));
        auto policy = offline::content_security_policy(configured_policy, nonce);
        auto body = offline::page_with_nonce(page, nonce);
        ASSERT_TRUE(policy && body);
        EXPECT_NE(policy->find("'nonce-" + nonce + "'"), std::string::npos);
        EXPECT_EQ(*body, "<style nonce=\"" + nonce + "\">p{}</style>");
        seen[i] = nonce;
    }
    EXPECT_NE(seen[0], seen[1]);
}

// The script is generated at configure time with the configured shop origin.
TEST(OfflineScript, CarriesTheConfiguredShopOrigin) {
    std::ifstream in(std::string(ORRIMBA_BINARY_DIR) + "/generated/offline/offline.js");
    ASSERT_TRUE(in);
    std::stringstream text;
    text << in.rdbuf();
    const std::string script = text.str();
    EXPECT_NE(script.find("\"" + std::string(config::shop_origin) + "\""), std::string::npos);
    EXPECT_EQ(script.find("@ORRIMBA_"), std::string::npos);
    EXPECT_NE(script.find("\"" + std::string(config::offline_probe_path) + "\""),
              std::string::npos);
}

}  // namespace
}  // namespace orrimba

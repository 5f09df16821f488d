// URL parsing speed: every input of the WPT parsing cases, and the URLs the
// launcher sees on a typical session. "time_per_url" is the time for one
// URL (e.g. 250n = 250 ns); items_per_second counts URLs.
//
// Figures (RelWithDebInfo, GCC 12, 2 cores at 2.1 GHz shared with other
// work, so noisy; the range of the medians of 5 over four rounds alternating
// the builds), when the UTS #46 processing moved from ICU 72 to our own tables:
//   BM_ParseWptInputs                  ICU 204-237 ns/URL, own 207-225 ns/URL
//   BM_ParseInternationalizedDomain    ICU 770-848 ns/URL, own 680-805 ns/URL
#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "url/url.hpp"

namespace {

using orrimba::url::Url;

struct Case {
    std::string input;
    std::optional<Url> base;
};

std::vector<Case> wpt_cases() {
    std::ifstream in(ORRIMBA_TESTDATA_DIR "/wpt-url/urltestdata.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const auto json = nlohmann::json::parse(text.str(), nullptr, false);
    std::vector<Case> cases;
    if (!json.is_array()) return cases;
    for (const auto& test : json) {
        if (!test.is_object()) continue;
        Case c{test.at("input").get<std::string>(), std::nullopt};
        if (test.at("base").is_string()) {
            auto base = orrimba::url::parse(test.at("base").get<std::string>());
            if (!base) continue;
            c.base = std::move(*base);
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

const std::string kNonce = "Qm9yZWRvbS1pcy10aGUtbW90aGVyLW9mLWludmVudGk";  // 43 chars
const std::string kCode = "c0de-4f9a-8b7e-2d1c5a6b7e8f9a0b";

std::vector<Case> shop_cases() {
    const Url shop = *orrimba::url::parse("https://shop.orrimba.games/");
    return {
        {"https://shop.orrimba.games/", std::nullopt},
        {"https://shop.orrimba.games/play/abc1234567", std::nullopt},
        {"https://shop.orrimba.games/login?app=" + kNonce, std::nullopt},
        {"orrimba://auth?code=" + kCode + "&nonce=" + kNonce, std::nullopt},
        {"https://shop.orrimba.games/auth/app?code=" + kCode + "&nonce=" + kNonce, std::nullopt},
        {"HTTPS://Shop.Orrimba.Games:443/play/xyz9876543?ref=home#top", std::nullopt},
        {"https://www.facebook.com/orrimba.games/posts/1234567890", std::nullopt},
        {"about:blank", std::nullopt},
        {"play/abc1234567", shop},
        {"/login?app=" + kNonce, shop},
    };
}

void run(benchmark::State& state, const std::vector<Case>& cases, bool with_href) {
    if (cases.empty()) {
        state.SkipWithError("no cases loaded");
        return;
    }
    for (auto _ : state) {
        for (const auto& c : cases) {
            auto url = orrimba::url::parse(c.input, c.base ? &*c.base : nullptr);
            if (with_href && url) {
                std::string href = url->href();
                benchmark::DoNotOptimize(href);
            }
            benchmark::DoNotOptimize(url);
        }
    }
    const auto n = static_cast<double>(cases.size());
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(cases.size()));
    state.counters["time_per_url"] = benchmark::Counter(
        n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ParseWptInputs(benchmark::State& state) {
    static const std::vector<Case> cases = wpt_cases();
    run(state, cases, false);
}
BENCHMARK(BM_ParseWptInputs);

void BM_ParseShopUrls(benchmark::State& state) {
    static const std::vector<Case> cases = shop_cases();
    run(state, cases, false);
}
BENCHMARK(BM_ParseShopUrls);

void BM_ParseShopUrlsAndSerialize(benchmark::State& state) {
    static const std::vector<Case> cases = shop_cases();
    run(state, cases, true);
}
BENCHMARK(BM_ParseShopUrlsAndSerialize);

// A Thai domain name: the only path through the UTS #46 processing.
void BM_ParseInternationalizedDomain(benchmark::State& state) {
    static const std::vector<Case> cases = {
        {"https://\xe0\xb8\x97\xe0\xb8\x94\xe0\xb8\xaa\xe0\xb8\xad\xe0\xb8\x9a.th/", std::nullopt}};
    run(state, cases, false);
}
BENCHMARK(BM_ParseInternationalizedDomain);

void BM_FormUrlencodedParseCallbackQuery(benchmark::State& state) {
    const std::string query = "code=" + kCode + "&nonce=" + kNonce;
    for (auto _ : state) {
        auto pairs = orrimba::url::form_urlencoded_parse(query);
        benchmark::DoNotOptimize(pairs);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormUrlencodedParseCallbackQuery);

}  // namespace

BENCHMARK_MAIN();

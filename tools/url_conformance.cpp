// url_conformance FILE.json
//
// Runs URL parsing cases in the Web Platform Tests format (an array of
// comment strings and objects with "input", "base" and either
// "failure": true or the expected components) and prints
// "N passed, M failed", then one line per failing case. Exit status 0 only
// when nothing failed.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "url/url.hpp"

namespace {

using orrimba::url::Url;

// JSON may hold lone UTF-16 surrogates, which JavaScript strings allow and
// the JSON reader rejects. The URL API replaces them with U+FFFD before
// parsing; do the same on the escaped text.
std::string replace_lone_surrogates(const std::string& text) {
    auto surrogate_at = [&text](std::size_t i) -> int {  // 1 high, 2 low, 0 neither
        if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return 0;
        unsigned v = 0;
        for (std::size_t k = i + 2; k < i + 6; ++k) {
            const char c = text[k];
            const int d = (c >= '0' && c <= '9')   ? c - '0'
                          : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                          : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                   : -1;
            if (d < 0) return 0;
            v = v * 16 + static_cast<unsigned>(d);
        }
        if (v >= 0xD800 && v <= 0xDBFF) return 1;
        if (v >= 0xDC00 && v <= 0xDFFF) return 2;
        return 0;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i++];
        } else if (text[i + 1] != 'u') {  // any other escape, "\\" included
            out.append(text, i, 2);
            i += 2;
        } else if (const int kind = surrogate_at(i); kind == 1 && surrogate_at(i + 6) == 2) {
            out.append(text, i, 12);
            i += 12;
        } else if (kind != 0) {
            out += "\\uFFFD";
            i += 6;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Empty when the case passes, else why not.
std::string check_case(const nlohmann::json& test) {
    const std::string input = test.at("input").get<std::string>();
    orrimba::expected<Url, orrimba::url::ParseError> url =
        test.contains("base") && test.at("base").is_string()
            ? orrimba::url::parse(input, test.at("base").get<std::string>())
            : orrimba::url::parse(input);
    if (test.value("failure", false)) {
        return url ? "expected failure, got " + url->href() : "";
    }
    if (!url) return "failed: " + url.error().message;
    const std::pair<const char*, std::string> components[] = {
        {"href", url->href()},        {"protocol", url->protocol()},  {"username", url->username},
        {"password", url->password},  {"host", url->host_and_port()}, {"hostname", url->hostname()},
        {"port", url->port_string()}, {"pathname", url->pathname()},  {"search", url->search()},
        {"hash", url->hash()},        {"origin", url->origin()},
    };
    std::string why;
    for (const auto& [name, actual] : components) {
        if (!test.contains(name)) continue;
        const std::string wanted = test.at(name).get<std::string>();
        if (actual != wanted) why += std::string(name) + " " + actual + " != " + wanted + "; ";
    }
    if (test.contains("searchParams")) {
        const std::string actual = orrimba::url::form_urlencoded_serialize(
            orrimba::url::form_urlencoded_parse(url->query.value_or("")));
        const std::string wanted = test.at("searchParams").get<std::string>();
        if (actual != wanted) why += "searchParams " + actual + " != " + wanted + "; ";
    }
    return why;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: url_conformance FILE.json\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 2;
    }
    std::stringstream text;
    text << in.rdbuf();
    const auto cases = nlohmann::json::parse(replace_lone_surrogates(text.str()), nullptr, false);
    if (cases.is_discarded() || !cases.is_array()) {
        std::cerr << argv[1] << ": not a JSON array\n";
        return 2;
    }
    int passed = 0;
    std::vector<std::string> failures;
    for (const auto& test : cases) {
        if (!test.is_object() || !test.contains("input") || !test.at("input").is_string()) continue;
        std::string why;
        try {
            why = check_case(test);
        } catch (const nlohmann::json::exception& e) {
            why = std::string("malformed case: ") + e.what();
        }
        if (why.empty()) {
            ++passed;
        } else {
            failures.push_back(nlohmann::json(test.at("input").get<std::string>())
                                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                               "  " + why);
        }
    }
    std::cout << passed << " passed, " << failures.size() << " failed\n";
    for (const auto& line : failures) std::cout << line << "\n";
    return failures.empty() ? 0 : 1;
}

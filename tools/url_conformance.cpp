// url_conformance FILE.json
//
// Runs URL parsing cases in the Web Platform Tests format (an array of
// comment strings and objects with "input", "base" and either
// "failure": true or the expected components) and prints
// "N passed, M failed", then one line per failing case. Exit status 0 only
// when nothing failed.
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "ports/durable_file.hpp"
#include "url/url.hpp"
#include "url_cases.hpp"

using orrimba::url::wpt::check_case;
using orrimba::url::wpt::replace_lone_surrogates;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: url_conformance FILE.json\n";
        return 2;
    }
    const auto text = orrimba::ports::read_regular_file(argv[1]);
    if (!text) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 2;
    }
    const auto cases = nlohmann::json::parse(replace_lone_surrogates(*text), nullptr, false);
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

// Cases in the Web Platform Tests URL format: an array of comment strings
// and objects with "input", "base" and either "failure": true or the
// expected components. Shared by the unit test and url_conformance.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace orrimba::url::wpt {

// JSON text may hold lone UTF-16 surrogates, which JavaScript strings allow
// and the JSON reader rejects. The URL API replaces them with U+FFFD before
// parsing; do the same on the escaped text.
std::string replace_lone_surrogates(const std::string& text);

// Empty when the case passes, else why not.
std::string check_case(const nlohmann::json& test);

}  // namespace orrimba::url::wpt

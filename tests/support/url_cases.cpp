/*
 * Prepares JSON test data for the URL parser and checks single cases against it. The surrogate
 * replacement works on raw JSON text, so it has to run before the JSON reader sees that text; the
 * check then takes one object of the parsed result. The two functions share no state, and the
 * check reports differences as text instead of failing a test itself.
 */
#include "url_cases.hpp"

#include <utility>

#include "url/url.hpp"

namespace orrimba::url::wpt {

std::string replace_lone_surrogates(const std::string& text) {
    auto surrogate_at = [&text](std::size_t i) -> int {  // 1 high, 2 low, 0 neither
        // The length test also lets the caller ask about i + 6 at the very end of the text: the
        // answer is then 0, and a high surrogate there counts as lone.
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
            // Only the backslash is copied here; the rest of the escape follows as plain
            // characters.
            out += text[i++];
        }
    }
    return out;
}

std::string check_case(const nlohmann::json& test) {
    const std::string input = test.at("input").get<std::string>();
    // A null base counts as no base.
    expected<Url, ParseError> url = test.contains("base") && test.at("base").is_string()
                                        ? parse(input, test.at("base").get<std::string>())
                                        : parse(input);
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
        // Cases may leave components out, and only those present are compared.
        if (!test.contains(name)) continue;
        const std::string wanted = test.at(name).get<std::string>();
        if (actual != wanted) why += std::string(name) + " " + actual + " != " + wanted + "; ";
    }
    if (test.contains("searchParams")) {
        // The query is parsed and serialised again, so this compares the normalised form; a URL
        // without a query gives the empty string.
        const std::string actual =
            form_urlencoded_serialize(form_urlencoded_parse(url->query.value_or("")));
        const std::string wanted = test.at("searchParams").get<std::string>();
        if (actual != wanted) why += "searchParams " + actual + " != " + wanted + "; ";
    }
    return why;
}

}  // namespace orrimba::url::wpt

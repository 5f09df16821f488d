/*
 * Decides whether an update is available. check_for_update asks the endpoints in order until one
 * answers 204 or delivers a manifest that parses, then hands that manifest to judge_manifest with
 * the platform keys to look for. parse_manifest checks the whole document before a version is
 * compared, so a malformed part fails it even if this platform would not use that part. Failures
 * travel as strings in the expected, and those of a single endpoint are held back while others
 * remain to be tried.
 */
#include "update/manifest.hpp"

#include <nlohmann/json.hpp>

namespace orrimba::update {

namespace {

using Json = nlohmann::ordered_json;

std::string error(std::string_view text) { return std::string(text); }

// The member `key` of `object`, or null when it is absent or JSON null.
const Json* member(const Json& object, std::string_view key) {
    // Treating null like an absent key lets a manifest write out an optional field as null without
    // an error.
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// Keeps three cases apart: absent or null gives an empty optional, a string gives its text, and
// another JSON type is an error that names the key. Callers therefore test the expected first and
// the optional inside it second.
expected<std::optional<std::string>, std::string> optional_string(const Json& object,
                                                                  std::string_view key) {
    const Json* value = member(object, key);
    if (!value) return std::optional<std::string>{};
    if (!value->is_string()) return unexpected("`" + std::string(key) + "` is not a string");
    return std::optional<std::string>{value->get<std::string>()};
}

expected<std::string, std::string> absolute_url(const std::string& text) {
    auto parsed = url::parse(text);
    if (!parsed) return unexpected(error("the update url is not an absolute URL"));
    return parsed->href();
}

// Both members are checked for type before either is checked for presence, so an entry with no url
// and a numeric signature is reported for the signature.
expected<PlatformEntry, std::string> platform_entry(const Json& value) {
    if (!value.is_object()) return unexpected(error("a platform entry is not an object"));
    auto url = optional_string(value, "url");
    if (!url) return unexpected(url.error());
    auto signature = optional_string(value, "signature");
    if (!signature) return unexpected(signature.error());
    if (!*url) return unexpected(error("a platform entry has no `url`"));
    if (!*signature) return unexpected(error("a platform entry has no `signature`"));
    auto href = absolute_url(**url);
    if (!href) return unexpected(href.error());
    return PlatformEntry{std::move(*href), std::move(**signature)};
}

// Reads exactly `count` ASCII digits starting at `at`, with no sign or space allowed; "07" gives
// 7. `value` is meaningful only when the result is true, since a failure can leave it partly
// built.
bool digits(std::string_view s, std::size_t at, std::size_t count, int& value) {
    if (at + count > s.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

// Needs a month from 1 to 12, because the table is indexed unchecked; the caller tests the month
// earlier in the same condition. February has 29 days in 2000 and 28 in 1900.
int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

bool is_rfc3339_date_time(std::string_view s) {
    // full-date "T" full-time; "T" and "Z" may be lower case.
    int year, month, day, hour, minute, second;
    // The size test has to come before the first direct index. The shortest valid text is 20
    // characters: 10 of date, the T, 8 of time and a Z. Passing it also makes s[19] readable
    // below.
    if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) ||
        s[7] != '-' || !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') ||
        !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
        !digits(s, 17, 2, second)) {
        return false;
    }
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
    // 60 is a leap second.
    if (hour > 23 || minute > 59 || second > 60) return false;
    // Index 19 is the first character after the seconds. With a fraction of ".25" the dot is at 19
    // and `end` stops at 22, where the offset must begin; a dot with no digit after it is refused.
    std::size_t at = 19;
    if (s[at] == '.') {
        std::size_t end = at + 1;
        while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
        if (end == at + 1) return false;
        at = end;
    }
    std::string_view offset = s.substr(at);
    if (offset == "Z" || offset == "z") return true;
    int offset_hour, offset_minute;
    return offset.size() == 6 && (offset[0] == '+' || offset[0] == '-') &&
           digits(offset, 1, 2, offset_hour) && offset[3] == ':' &&
           digits(offset, 4, 2, offset_minute) && offset_hour <= 23 && offset_minute <= 59;
}

expected<Manifest, std::string> parse_manifest(std::string_view body) {
    // The false turns exceptions off: bad input comes back as a discarded value, tested next.
    Json json = Json::parse(body, nullptr, false);
    if (json.is_discarded()) return unexpected(error("the update manifest is not JSON"));
    if (!json.is_object()) return unexpected(error("the update manifest is not a JSON object"));

    Manifest out;
    const Json* version = member(json, "version");
    const Json* name = member(json, "name");
    // `name` is accepted in place of `version`, but not beside it. A null counts as absent, so a
    // null `version` with a string `name` passes.
    if (version && name) {
        return unexpected(error("the update manifest has both `version` and `name`"));
    }
    if (!version) version = name;
    if (!version) return unexpected(error("the update manifest has no `version`"));
    if (!version->is_string()) return unexpected(error("`version` is not a string"));
    auto parsed = parse_version(strip_v_prefix(version->get_ref<const std::string&>()));
    if (!parsed) return unexpected(error("`version` is not a semantic version"));
    out.version = std::move(*parsed);

    auto notes = optional_string(json, "notes");
    if (!notes) return unexpected(notes.error());
    out.notes = std::move(*notes);

    auto pub_date = optional_string(json, "pub_date");
    if (!pub_date) return unexpected(pub_date.error());
    if (*pub_date && !is_rfc3339_date_time(**pub_date)) {
        return unexpected(error("`pub_date` is not an RFC 3339 date-time"));
    }
    out.pub_date = std::move(*pub_date);

    if (const Json* platforms = member(json, "platforms")) {
        if (!platforms->is_object()) return unexpected(error("`platforms` is not an object"));
        // Set even when the object is empty, so judge_manifest then reports a missing platform and
        // does not turn to a top-level entry.
        out.platforms.emplace();
        for (const auto& [key, value] : platforms->items()) {
            // Entries for other platforms are validated as well, and one bad entry refuses the
            // whole manifest.
            auto entry = platform_entry(value);
            if (!entry) return unexpected(entry.error());
            out.platforms->emplace_back(key, std::move(*entry));
        }
        // With `platforms` present, a top-level `url` and `signature` are not looked at.
        return out;
    }

    auto url = optional_string(json, "url");
    if (!url) return unexpected(url.error());
    if (!*url) return unexpected(error(url_missing_reason));
    auto signature = optional_string(json, "signature");
    if (!signature) return unexpected(signature.error());
    if (!*signature) return unexpected(error(signature_missing_reason));
    auto href = absolute_url(**url);
    if (!href) return unexpected(href.error());
    out.top_level = PlatformEntry{std::move(*href), std::move(**signature)};
    return out;
}

// The most specific key comes first, and judge_manifest relies on that order. Target "linux", arch
// "x86_64" and kind deb give "linux-x86_64-deb", then "linux-x86_64"; an unknown kind gives the
// second alone.
std::vector<std::string> platform_keys(std::string_view target, std::string_view arch,
                                       InstallerKind kind) {
    std::string general = std::string(target) + "-" + std::string(arch);
    std::vector<std::string> keys;
    if (kind != InstallerKind::unknown) {
        keys.push_back(general + "-" + std::string(installer_kind_name(kind)));
    }
    keys.push_back(std::move(general));
    return keys;
}

expected<CheckOutcome, std::string> judge_manifest(const Manifest& manifest, const Version& current,
                                                   std::span<const std::string> keys) {
    // Tested before the platform lookup, so a manifest that is not newer gives NoUpdate even when
    // it has no entry for this platform.
    if (compare(manifest.version, current) <= 0) return CheckOutcome{NoUpdate{}};
    const PlatformEntry* entry = nullptr;
    if (manifest.platforms) {
        // The keys form the outer loop, so their order decides and not the order of entries in the
        // manifest: the general entry is used only when no entry matches the installer kind.
        for (const std::string& key : keys) {
            for (const auto& [k, e] : *manifest.platforms) {
                if (k == key) entry = &e;
            }
            if (entry) break;
        }
        if (!entry) return unexpected(error("the update manifest has no entry for this platform"));
    } else if (manifest.top_level) {
        entry = &*manifest.top_level;
    } else {
        return unexpected(error(url_missing_reason));
    }
    return CheckOutcome{FoundUpdate{manifest.version.to_string(), entry->url, entry->signature,
                                    manifest.notes, manifest.pub_date}};
}

expected<CheckOutcome, std::string> check_for_update(
    std::span<const std::string> endpoint_templates, const CheckParams& params,
    const FetchManifest& fetch) {
    if (endpoint_templates.empty()) return unexpected(error("no update endpoint is configured"));
    auto current = parse_version(params.current_version);
    if (!current) return unexpected(error("the current version is not a semantic version"));
    const TemplateValues values{params.current_version, params.target, params.arch,
                                params.installer_kind};

    std::optional<Manifest> manifest;
    std::optional<std::string> remembered;
    for (const std::string& endpoint_template : endpoint_templates) {
        auto endpoint = url::parse(fill_endpoint_template(endpoint_template, values));
        // Unlike a failed fetch, an invalid endpoint address ends the whole check, even if later
        // endpoints are usable.
        if (!endpoint) return unexpected(error("an update endpoint is not a valid URL"));
        auto response = fetch(*endpoint);
        if (!response) {
            remembered = std::move(response.error());
            continue;
        }
        // A 204 is a final answer: it ends the check at once and discards an error remembered from
        // an earlier endpoint.
        if (response->status == 204) return CheckOutcome{NoUpdate{}};
        // Other statuses outside 200 to 299 are passed over without being remembered. If the first
        // endpoint fails to connect and the second answers 404, the caller gets the connection
        // error.
        if (response->status < 200 || response->status > 299) continue;
        auto parsed = parse_manifest(response->body);
        if (!parsed) {
            remembered = std::move(parsed.error());
            continue;
        }
        manifest = std::move(*parsed);
        // Success clears earlier failures; otherwise the test after the loop would return an old
        // error despite a good manifest.
        remembered.reset();
        break;
    }
    if (remembered) return unexpected(std::move(*remembered));
    // Reached without a manifest when each endpoint answered with a status that was passed over.
    if (!manifest) return unexpected(error("no update endpoint answered with a manifest"));

    const std::vector<std::string> keys =
        platform_keys(params.target, params.arch, params.installer_kind);
    return judge_manifest(*manifest, *current, keys);
}

}  // namespace orrimba::update

#include "browsing/downloads.hpp"

#include "config/shop_origin.hpp"
#include "url/url.hpp"

namespace orrimba::browsing {

DownloadVerdict download_verdict(const DownloadStart& start) {
    if (start.frame != DownloadFrame::top_level) return DownloadVerdict::refuse;
    if (start.starter != DownloadStarter::user_click) return DownloadVerdict::refuse;
    if (!start.page || !config::is_shop_url(*start.page)) return DownloadVerdict::refuse;
    return DownloadVerdict::save;
}

std::string safe_file_name(std::string_view suggested) {
    // Only the last path component counts, whichever separator the server used.
    if (auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
        suggested.remove_prefix(slash + 1);
    }
    std::string name;
    for (char c : suggested) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) continue;
        name += c;
    }
    // A leading dot would hide the file (and "." / ".." are no files at all).
    const auto first = name.find_first_not_of(". ");
    name = first == std::string::npos ? std::string() : name.substr(first);
    while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
    if (name.size() > 200) name.resize(200);  // well under NAME_MAX with a " (n)" suffix
    // Never end inside a UTF-8 sequence after cutting.
    while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80)
        name.pop_back();
    if (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0xC0) name.pop_back();
    return name.empty() ? std::string("download") : name;
}

std::optional<std::string> unique_file_name(std::string_view suggested,
                                            const std::function<bool(const std::string&)>& taken) {
    const std::string name = safe_file_name(suggested);
    if (!taken(name)) return name;
    const auto dot = name.rfind('.');
    const bool has_extension = dot != std::string::npos && dot > 0;
    const std::string stem = has_extension ? name.substr(0, dot) : name;
    const std::string extension = has_extension ? name.substr(dot) : std::string();
    for (int n = 2; n <= 1000; ++n) {
        std::string candidate = stem + " (" + std::to_string(n) + ")" + extension;
        if (!taken(candidate)) return candidate;
    }
    return std::nullopt;
}

std::string partial_file_name(std::string_view token) {
    return ".orrimba-download-" + std::string(token) + ".part";
}

std::filesystem::path downloads_folder(const std::optional<std::filesystem::path>& configured,
                                       const std::filesystem::path& home) {
    if (configured && configured->is_absolute() &&
        configured->lexically_normal() != home.lexically_normal() &&
        configured->lexically_normal() != (home / "").lexically_normal()) {
        return *configured;
    }
    return home / "Downloads";
}

}  // namespace orrimba::browsing

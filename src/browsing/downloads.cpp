#include "browsing/downloads.hpp"

#include "config/shop_origin.hpp"
#include "ports/new_files.hpp"
#include "url/url.hpp"
#include "util/utf8.hpp"
#include "util/utf8_path.hpp"

namespace orrimba::browsing {

DownloadVerdict download_verdict(const DownloadStart& start) {
    if (start.frame != DownloadFrame::top_level) return DownloadVerdict::refuse;
    if (start.starter != DownloadStarter::user_click) return DownloadVerdict::refuse;
    if (!start.page || !config::is_shop_url(*start.page)) return DownloadVerdict::refuse;
    return DownloadVerdict::save;
}

namespace {

// Longer names are cut, well under NAME_MAX even with a " (n)" suffix.
constexpr std::size_t kMaxNameBytes = 200;
// A longer "extension" is just the end of a long name, not a type to keep.
constexpr std::size_t kMaxKeptExtensionBytes = 32;

// Controls, and the marks that reorder text or show as nothing: in a file name they could make
// "report<U+202E>fdp.desktop" read as a PDF, or hide what the name really ends in.
bool is_hidden_or_reordering(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) ||  // C0 controls, DEL, C1 controls
           c == 0x061C ||                           // Arabic letter mark
           (c >= 0x200B && c <= 0x200F) ||          // zero-width (non-)joiner and space, LRM, RLM
           (c >= 0x202A && c <= 0x202E) ||          // bidi embeddings and overrides
           (c >= 0x2060 && c <= 0x2064) ||          // word joiner, invisible operators
           (c >= 0x2066 && c <= 0x2069) ||          // bidi isolates
           c == 0xFEFF;                             // zero-width no-break space
}

// The longest start of `text` (well-formed UTF-8) of at most `limit` bytes that ends between
// two characters.
std::string_view cut_between_characters(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

std::string safe_file_name(std::string_view suggested) {
    // Only the last path component counts, whichever separator the server used.
    if (auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
        suggested.remove_prefix(slash + 1);
    }
    // Well-formed characters only; bytes that are no UTF-8 go rather than become a name no
    // system shows the same way.
    std::string name;
    for (std::size_t pos = 0; pos < suggested.size();) {
        std::size_t ill_formed = 0;
        if (util::utf8::sequence_length(suggested, pos, ill_formed) == 0) {
            pos += ill_formed;
            continue;
        }
        const std::size_t start = pos;
        const char32_t c = util::utf8::decode_next(suggested, pos);
        if (!is_hidden_or_reordering(c)) name.append(suggested.substr(start, pos - start));
    }
    // A leading dot would hide the file (and "." / ".." are no files at all).
    const auto first = name.find_first_not_of(". ");
    name = first == std::string::npos ? std::string() : name.substr(first);
    while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
    if (name.size() > kMaxNameBytes) {
        // The last extension says what opens the file: it stays, and the rest is cut.
        std::string_view extension;
        if (const auto dot = name.rfind('.');
            dot != std::string::npos && name.size() - dot <= kMaxKeptExtensionBytes) {
            extension = std::string_view(name).substr(dot);
        }
        const std::string_view stem =
            std::string_view(name).substr(0, name.size() - extension.size());
        name = std::string(cut_between_characters(stem, kMaxNameBytes - extension.size())) +
               std::string(extension);
    }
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

std::optional<std::filesystem::path> save_download(const std::filesystem::path& partial,
                                                   const std::filesystem::path& folder,
                                                   std::string_view suggested) {
    // A file system without permissions (vfat) refuses the change and keeps its own: the file is
    // still the user's download.
    (void)ports::make_not_executable(partial);
    // A name can be taken between the look and the rename: then the next free one is tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
        auto name = unique_file_name(suggested, [&](const std::string& candidate) {
            std::error_code ec;
            return std::filesystem::exists(
                std::filesystem::symlink_status(folder / util::utf8_path(candidate), ec));
        });
        if (!name) return std::nullopt;
        const auto final_path = folder / util::utf8_path(*name);
        auto renamed = ports::rename_without_replacing(partial, final_path);
        if (renamed) return final_path;
        if (renamed.error() != std::errc::file_exists) break;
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

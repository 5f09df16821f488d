// Which downloads a window saves, and under which name. A download is saved
// only when the user clicked for it in a top-level shop page; everything else
// (frames, other origins, scripts, the offline page) is refused before a byte
// is written.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orrimba::url {
struct Url;
}

namespace orrimba::browsing {

enum class DownloadFrame { top_level, subframe };
enum class DownloadStarter {
    user_click,        // the user's click on a link of the window's top-level document
    frame_user_click,  // the user's click on a link in a frame, a link to the top included
    script,
    other,
};

struct DownloadStart {
    const url::Url* page = nullptr;  // the window's top-level page; null when it has none
    DownloadFrame frame = DownloadFrame::subframe;
    DownloadStarter starter = DownloadStarter::other;
};

enum class DownloadVerdict { save, refuse };

DownloadVerdict download_verdict(const DownloadStart& start);

// The suggested name reduced to one plain file name: no folders, no leading
// dots, no controls, no marks that reorder text or show as nothing, no bytes
// that are not UTF-8; at most 200 bytes, cut between characters and keeping
// the last extension. "download" when nothing is left.
std::string safe_file_name(std::string_view suggested);

// `safe_file_name(suggested)`, or "name (2).ext", "name (3).ext", ... : the
// first that `taken` does not report. Nullopt when all of a thousand are taken.
std::optional<std::string> unique_file_name(std::string_view suggested,
                                            const std::function<bool(const std::string&)>& taken);

// Gives the complete download `partial` its final name in `folder`: the first
// of unique_file_name()'s names that is free, never replacing a file, with the
// execute permission taken off. Nullopt when it got no name; `partial` is then
// left for the caller to remove.
std::optional<std::filesystem::path> save_download(const std::filesystem::path& partial,
                                                   const std::filesystem::path& folder,
                                                   std::string_view suggested);

// The hidden name a download is written under until it is complete, so that a
// partial file never carries the final name. `token` makes it unique.
std::string partial_file_name(std::string_view token);

// The folder downloads go to: the configured one when it is absolute and not
// the home folder itself, else "Downloads" in the home folder.
std::filesystem::path downloads_folder(const std::optional<std::filesystem::path>& configured,
                                       const std::filesystem::path& home);

}  // namespace orrimba::browsing

// The library: the games the user has opened, most recently played first, kept in
// "library.json" in the application data folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/library_file.hpp"
#include "util/expected.hpp"

namespace orrimba::library {

// Writes `entries` to `path` so that a reader sees either the old or the new complete file: the
// text goes to "library.json.tmp" beside it, which is flushed to disk, then renamed over `path`,
// and the folder is flushed. On any failure the error is returned and `path` is left as it was;
// the temporary file may stay behind, the next save truncates it.
expected<void, std::string> save_library(const std::vector<LibraryEntry>& entries,
                                         const std::filesystem::path& path);

// The library of the running launcher; one per process. Every operation holds the one lock for
// its whole run, the file write included, so saves never interleave and the file always holds
// the list as one operation left it.
class LibraryState {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // `entries` are filtered like a loaded file (bad and repeated ids, the cap).
    LibraryState(std::filesystem::path path, std::vector<LibraryEntry> entries,
                 Clock clock = &std::chrono::system_clock::now);

    // The bytes of a file at `path` that could not be read as a library: before the first save
    // replaces it, they are kept beside it as `path` + ".unreadable" (replacing an older
    // backup), so the entries can still be recovered by hand. A save whose backup cannot be
    // written fails and leaves the file as it is.
    void keep_before_first_save(std::string unreadable_bytes);

    LibraryState(const LibraryState&) = delete;
    LibraryState& operator=(const LibraryState&) = delete;

    const std::filesystem::path& path() const { return path_; }

    std::vector<LibraryEntry> copy_entries() const;

    // Removes the entry with `id`. Saves only if there was one; an absent id succeeds without
    // touching the file. On a save error the entry stays removed in memory.
    expected<void, std::string> remove_entry(std::string_view id);

    // Puts (id, title, now in UTC) first, dropping any older entry for the id and the entry beyond
    // the cap, then saves. On a save error the change stays in memory. `title` should already be
    // sanitised; an id that breaks the id rule is refused and changes nothing.
    expected<void, std::string> record_play(std::string_view id, std::string title);

private:
    expected<void, std::string> save_locked();

    const std::filesystem::path path_;
    const Clock clock_;
    mutable std::mutex mutex_;
    std::vector<LibraryEntry> entries_;
    std::optional<std::string> unreadable_bytes_;  // guarded by mutex_
};

inline constexpr std::string_view kUnreadableSuffix = ".unreadable";

// Reads data_dir/"library.json". A file that is missing, unreadable, a folder or not a valid
// library gives an empty library; nothing is written here, the first save replaces the file
// (after keeping a file that is not a valid library, see keep_before_first_save).
std::unique_ptr<LibraryState> load_library(
    const std::filesystem::path& data_dir,
    LibraryState::Clock clock = &std::chrono::system_clock::now);

}  // namespace orrimba::library

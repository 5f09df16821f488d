/*
 * Keeps the list of played games in memory and rewrites the whole library file after each change.
 * load_library reads the file into a LibraryState, and remove_entry and record_play then edit
 * entries_ under mutex_ and finish in save_locked. Bytes that were read but rejected wait in
 * unreadable_bytes_ until the first save has backed them up.
 */
#include "library/library_store.hpp"

#include <system_error>

#include "ports/durable_file.hpp"
#include "util/utc_time.hpp"

namespace orrimba::library {

expected<void, std::string> save_library(const std::vector<LibraryEntry>& entries,
                                         const std::filesystem::path& path) {
    // A bare file name has no parent folder to create. An existing folder is not an error, so only
    // the error code is tested.
    if (path.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
        if (error) return unexpected("create folder: " + error.message());
    }
    return ports::replace_file_durably(path, serialize_library(entries));
}

LibraryState::LibraryState(std::filesystem::path path, std::vector<LibraryEntry> entries,
                           Clock clock)
    : path_(std::move(path)),
      clock_(std::move(clock)),
      entries_(keep_valid_entries(std::move(entries))) {}

std::vector<LibraryEntry> LibraryState::copy_entries() const {
    const std::lock_guard lock(mutex_);
    return entries_;
}

expected<void, std::string> LibraryState::remove_entry(std::string_view id) {
    const std::lock_guard lock(mutex_);
    const auto removed = std::erase_if(entries_, [&](const LibraryEntry& e) { return e.id == id; });
    if (removed == 0) return {};
    return save_locked();
}

expected<void, std::string> LibraryState::record_play(std::string_view id, std::string title) {
    if (!is_valid_game_id(id)) return unexpected(std::string("bad game id"));
    const std::lock_guard lock(mutex_);
    std::string now = util::format_rfc3339_utc_millis(clock_());
    std::erase_if(entries_, [&](const LibraryEntry& e) { return e.id == id; });
    entries_.insert(entries_.begin(),
                    LibraryEntry{std::string(id), std::move(title), std::move(now)});
    // At the cap, a new id makes 201 entries and the last is cut; replaying a listed id goes 200,
    // 199, 200 and cuts nothing.
    if (entries_.size() > kLibraryEntryCap) entries_.resize(kLibraryEntryCap);
    return save_locked();
}

void LibraryState::keep_before_first_save(std::string unreadable_bytes) {
    const std::lock_guard lock(mutex_);
    unreadable_bytes_ = std::move(unreadable_bytes);
}

// The caller must already hold mutex_, which is not recursive and so can't be locked again here.
expected<void, std::string> LibraryState::save_locked() {
    if (unreadable_bytes_) {
        std::filesystem::path backup = path_;
        backup += kUnreadableSuffix;
        if (auto kept = ports::replace_file_durably(backup, *unreadable_bytes_); !kept) {
            return unexpected("keep the unreadable library: " + kept.error());
        }
        // Cleared only once the backup is written, so a failed backup is tried again on the next
        // save, while later saves leave the finished backup alone.
        unreadable_bytes_.reset();
    }
    return save_library(entries_, path_);
}

std::unique_ptr<LibraryState> load_library(const std::filesystem::path& data_dir,
                                           LibraryState::Clock clock) {
    std::filesystem::path path = data_dir / kLibraryFileName;
    std::vector<LibraryEntry> entries;
    std::optional<std::string> unreadable;
    if (auto bytes = ports::read_regular_file(path)) {
        if (auto read = read_library(*bytes)) {
            entries = std::move(*read);
        } else {
            unreadable = std::move(*bytes);
        }
    }
    auto state =
        std::make_unique<LibraryState>(std::move(path), std::move(entries), std::move(clock));
    // Must come before the state is handed out, or a first save could replace the file without a
    // backup.
    if (unreadable) state->keep_before_first_save(std::move(*unreadable));
    return state;
}

}  // namespace orrimba::library

// The library file "library.json": its entries, the game id rule, and the
// exact byte layout read and written.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orrimba::library {

struct LibraryEntry {
    std::string id;
    std::string title;
    std::string last_played;  // "lastPlayed" in the file; never parsed

    bool operator==(const LibraryEntry&) const = default;
};

// The most entries the library keeps; a new play beyond it drops the least recently played.
inline constexpr std::size_t kLibraryEntryCap = 200;

inline constexpr std::string_view kLibraryFileName = "library.json";

// Exactly 10 bytes: a lower-case ASCII letter, then nine lower-case ASCII letters or digits.
bool is_valid_game_id(std::string_view id);

// Reads the bytes of a library file. Anything that is not exactly a valid file (not UTF-8, a
// byte-order mark, not a JSON array, an element of the wrong shape, a member of an entry named
// twice, members the library ignores nested more than 32 deep) is unreadable: nullopt. Entries
// with a bad or repeated id are dropped (the first occurrence wins), and at most the first 200
// are kept.
std::optional<std::vector<LibraryEntry>> read_library(std::string_view bytes);

// The same with an unreadable file read as an empty list, which is what pages see.
std::vector<LibraryEntry> parse_library(std::string_view bytes);

// The first entry of each valid id, in order, up to the cap.
std::vector<LibraryEntry> keep_valid_entries(std::vector<LibraryEntry> entries);

// The file's exact byte layout: "[]" when empty, else one object per entry with "id", "title",
// "lastPlayed" in that order, two/four-space indentation, LF line ends, no LF after "]".
// Text fields are expected to be UTF-8; other bytes are written through unchanged.
std::string serialize_library(const std::vector<LibraryEntry>& entries);

}  // namespace orrimba::library

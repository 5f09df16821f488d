// Replacing a file so that a reader sees either the old or the new complete
// file, whatever happens to the process or the machine meanwhile.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/expected.hpp"

namespace orrimba::ports {

// Reads a whole regular file; nullopt when it is missing, unreadable or not
// a regular file. A FIFO put in its place cannot make this wait.
std::optional<std::string> read_regular_file(const std::filesystem::path& path);

// Writes `bytes` to a temporary file beside `path` (named `path` + ".tmp", made
// afresh: a stale one or a link in its place is removed, never followed),
// flushes it to disk, renames it over `path` (keeping the permission bits of
// the file it replaces) and flushes the folder. On any
// failure the error is returned and `path` is left as it was.
expected<void, std::string> replace_file_durably(const std::filesystem::path& path,
                                                 std::string_view bytes);

}  // namespace orrimba::ports

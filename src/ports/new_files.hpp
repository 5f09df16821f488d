// Files and folders made new where others may have put something first (the
// system's temporary folder, the downloads folder): nothing there is ever
// followed, replaced or reused.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "util/expected.hpp"

namespace orrimba::ports {

// Makes a new folder in `parent`, named `prefix` and random characters, that
// only this user can enter from the moment it exists.
expected<std::filesystem::path, std::string> make_private_folder(
    const std::filesystem::path& parent, std::string_view prefix);

// Writes `bytes` to a file made new at `path`. Fails when anything is there
// already, a link included.
expected<void, std::string> write_new_file(const std::filesystem::path& path,
                                           std::span<const std::byte> bytes);

// Removes this user's folders in `parent` whose names start with `prefix`,
// with everything in them. A link of that name is removed, never followed.
void remove_private_folders(const std::filesystem::path& parent, std::string_view prefix);

// Gives the file `from` the name `to` in the same folder, never replacing a
// file that has that name: then the error is std::errc::file_exists.
expected<void, std::error_code> rename_without_replacing(const std::filesystem::path& from,
                                                         const std::filesystem::path& to);

// Takes the execute permission off a downloaded file, leaving the rest as the
// user's umask made it. Nothing to do where files carry no such bit.
expected<void, std::error_code> make_not_executable(const std::filesystem::path& path);

}  // namespace orrimba::ports

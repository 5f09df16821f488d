// The system calls that give a file its final name, apart so that a test can
// play a file system without hard links.
#pragma once

#include <filesystem>
#include <system_error>

#include "util/expected.hpp"

namespace orrimba::platform::posix {

struct NamingCalls {
    int (*link)(const char* from, const char* to);
    // rename(2) that fails with EEXIST instead of replacing (renameat2's RENAME_NOREPLACE).
    int (*rename_noreplace)(const char* from, const char* to);
};

// The calls of this system.
NamingCalls system_naming_calls();

// rename_without_replacing() with `calls`: a hard link where the file system
// has them, else a rename that does not replace, else an exclusive create of
// the name and a rename onto it.
expected<void, std::error_code> rename_without_replacing(const std::filesystem::path& from,
                                                         const std::filesystem::path& to,
                                                         const NamingCalls& calls);

}  // namespace orrimba::platform::posix

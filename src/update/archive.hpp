// Extraction of a ZIP update package into a temporary folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "update/package.hpp"
#include "util/expected.hpp"

namespace orrimba::update {

// Extracts the ZIP archive `archive` into the existing folder `folder` and
// returns the names of its files in archive order. Nothing is ever written
// outside `folder`: an entry with an absolute path, a ".." component, a
// symbolic or hard link, or any kind other than a file or folder refuses the
// whole archive (what was extracted before it stays in `folder`, for the
// caller to remove with the folder).
expected<std::vector<std::string>, std::string> extract_zip(const std::filesystem::path& archive,
                                                            const std::filesystem::path& folder);

struct ExtractedInstaller {
    std::filesystem::path path;
    PackageKind kind;  // nsis or msi
};

// extract_zip(), then the installer that choose_archive_installer() picks.
expected<ExtractedInstaller, std::string> extract_zip_installer(
    const std::filesystem::path& archive, const std::filesystem::path& folder);

}  // namespace orrimba::update

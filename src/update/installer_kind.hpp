// The installer kind: which installer technology this copy of the launcher
// was packaged with. The packaging step writes it into a fixed-width marker
// inside the program file; a plain build says "unknown".
//
// Marker layout: a prefix of installer_kind_prefix_size bytes, then a field
// of installer_kind_field_size bytes holding the kind's name padded with NUL
// bytes. The packaging step finds the prefix and overwrites the field. The
// prefix occurs once in a program file, inside the marker: code that looks
// for it takes it from the marker at run time, never from a literal of its
// own, which would be a second, false match.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/expected.hpp"

namespace orrimba::update {

enum class InstallerKind { deb, rpm, appimage, msi, nsis, unknown };

std::string_view installer_kind_name(InstallerKind kind);
// The kind of a name given exactly as installer_kind_name() writes it.
std::optional<InstallerKind> installer_kind_from_name(std::string_view name);

inline constexpr std::size_t installer_kind_prefix_size = 24;
inline constexpr std::size_t installer_kind_field_size = 16;
inline constexpr std::size_t installer_kind_marker_size =
    installer_kind_prefix_size + installer_kind_field_size;

// The marker's prefix, read from this program's own marker.
std::string installer_kind_marker_prefix();

// The kind of this running copy, read from its own marker.
InstallerKind current_installer_kind();

// The kind in the first marker found in `bytes`: "unknown" when there is no
// marker or its field does not hold a known name followed by NULs only.
InstallerKind read_installer_kind(std::span<const std::byte> bytes);

// The same, reading a program file in chunks.
expected<InstallerKind, std::string> read_installer_kind(const std::filesystem::path& file);

// Rewrites the field of every marker in `bytes` (the packaging step).
// Returns the number of markers written.
std::size_t write_installer_kind(std::span<std::byte> bytes, InstallerKind kind);

}  // namespace orrimba::update

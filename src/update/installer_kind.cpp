/*
 * Reads and rewrites the installer kind held in a fixed-width marker of prefix and field. The
 * running program reads its own marker array directly, while program files and byte buffers are
 * searched for the prefix, which prefix_bytes takes from that same array. Both ways of reading end
 * in kind_of_field, which turns the field into a kind through the names table. Writing uses the
 * same table in the other direction, so a kind that is written reads back as itself.
 */
#include "update/installer_kind.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <vector>

// The marker the packaging step patches. volatile: every read goes to the
// bytes in the program file, never to a value the compiler folded in from
// this initializer. A plain build keeps "unknown".
extern "C" [[gnu::used]] volatile const char
    orrimba_installer_kind_marker[orrimba::update::installer_kind_marker_size] =
        "\x7forrimba-installer-kind:unknown";

namespace orrimba::update {

namespace {

// Serves both directions of the conversion. A name must fit in the 16-byte field, as
// write_installer_kind copies it without a length check; the longest here, "appimage", takes 8.
constexpr std::array<std::pair<InstallerKind, std::string_view>, 6> names = {{
    {InstallerKind::deb, "deb"},
    {InstallerKind::rpm, "rpm"},
    {InstallerKind::appimage, "appimage"},
    {InstallerKind::msi, "msi"},
    {InstallerKind::nsis, "nsis"},
    {InstallerKind::unknown, "unknown"},
}};

// The minus 1 drops the literal's terminating NUL. As an operand of sizeof the literal is not
// evaluated, so it does not act as a second prefix in the program.
static_assert(sizeof("\x7forrimba-installer-kind:") - 1 == installer_kind_prefix_size);

// The name ends at the first NUL, and one non-zero byte after that makes the whole field unknown.
// "deb" followed by 13 NULs gives deb; "deb", a NUL and then "x" gives unknown. A field with no
// NUL is taken as a 16-character name, which matches nothing in the table.
InstallerKind kind_of_field(std::span<const std::byte> field) {
    auto end = std::ranges::find(field, std::byte{0});
    if (!std::all_of(end, field.end(), [](std::byte b) { return b == std::byte{0}; })) {
        return InstallerKind::unknown;
    }
    std::string name(reinterpret_cast<const char*>(field.data()),
                     static_cast<std::size_t>(end - field.begin()));
    return installer_kind_from_name(name).value_or(InstallerKind::unknown);
}

std::vector<std::byte> prefix_bytes() {
    std::string prefix = installer_kind_marker_prefix();
    std::vector<std::byte> out(prefix.size());
    std::ranges::transform(prefix, out.begin(), [](char c) { return std::byte(c); });
    return out;
}

// Offset of the first marker at or after `from` that `bytes` holds whole, or npos.
std::size_t find_marker(std::span<const std::byte> bytes, std::span<const std::byte> prefix,
                        std::size_t from = 0) {
    // Also ends the loop in write_installer_kind when the last marker reaches the very end of the
    // bytes.
    if (from >= bytes.size()) return std::string::npos;
    auto rest = bytes.subspan(from);
    auto hit = std::search(rest.begin(), rest.end(), prefix.begin(), prefix.end());
    if (hit == rest.end()) return std::string::npos;
    std::size_t at = from + static_cast<std::size_t>(hit - rest.begin());
    // When the first hit is cut off by the end of the bytes, a later hit would be cut off too, so
    // there is no need to search on.
    return at + installer_kind_marker_size <= bytes.size() ? at : std::string::npos;
}

}  // namespace

std::string_view installer_kind_name(InstallerKind kind) {
    for (auto& [k, name] : names) {
        if (k == kind) return name;
    }
    return "unknown";
}

std::optional<InstallerKind> installer_kind_from_name(std::string_view name) {
    for (auto& [kind, n] : names) {
        if (n == name) return kind;
    }
    return std::nullopt;
}

std::string installer_kind_marker_prefix() {
    std::string out(installer_kind_prefix_size, '\0');
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = orrimba_installer_kind_marker[i];
    return out;
}

InstallerKind current_installer_kind() {
    std::array<std::byte, installer_kind_field_size> field;
    // Copied byte by byte because the marker is volatile and each element has to be read from it.
    for (std::size_t i = 0; i < field.size(); ++i) {
        field[i] = std::byte(orrimba_installer_kind_marker[installer_kind_prefix_size + i]);
    }
    return kind_of_field(field);
}

// Only the first whole marker counts: if its field is not a known name the result is unknown, even
// when another marker follows.
InstallerKind read_installer_kind(std::span<const std::byte> bytes) {
    std::size_t at = find_marker(bytes, prefix_bytes());
    if (at == std::string::npos) return InstallerKind::unknown;
    return kind_of_field(bytes.subspan(at + installer_kind_prefix_size, installer_kind_field_size));
}

expected<InstallerKind, std::string> read_installer_kind(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return unexpected(std::string("cannot open the program file"));
    const std::vector<std::byte> prefix = prefix_bytes();
    // Each chunk starts with the last marker_size - 1 bytes of the one before,
    // so a marker that straddles two reads is still found whole.
    constexpr std::size_t chunk = 1 << 20;
    std::vector<std::byte> buffer;
    std::size_t kept = 0;
    while (true) {
        buffer.resize(kept + chunk);
        in.read(reinterpret_cast<char*>(buffer.data() + kept), chunk);
        std::size_t got = static_cast<std::size_t>(in.gcount());
        // Trimmed to the bytes really read, so that the search does not run into the zeros added
        // by the resize above.
        buffer.resize(kept + got);
        std::size_t at = find_marker(buffer, prefix);
        if (at != std::string::npos) {
            return kind_of_field(std::span(buffer).subspan(at + installer_kind_prefix_size,
                                                           installer_kind_field_size));
        }
        if (in.bad()) return unexpected(std::string("cannot read the program file"));
        // A short read means the end of the file. If the size is an exact multiple of the chunk,
        // one more round reads 0 bytes and ends here.
        if (got < chunk) return InstallerKind::unknown;
        // A marker is 40 bytes, so one that was cut off has at most 39 of them in the buffer, and
        // keeping 39 loses none.
        kept = std::min(buffer.size(), installer_kind_marker_size - 1);
        std::copy(buffer.end() - static_cast<std::ptrdiff_t>(kept), buffer.end(), buffer.begin());
    }
}

std::size_t write_installer_kind(std::span<std::byte> bytes, InstallerKind kind) {
    const std::vector<std::byte> prefix = prefix_bytes();
    std::string_view name = installer_kind_name(kind);
    std::size_t written = 0;
    std::size_t from = 0;
    while (true) {
        std::size_t at = find_marker(bytes, prefix, from);
        if (at == std::string::npos) return written;
        std::span<std::byte> field =
            bytes.subspan(at + installer_kind_prefix_size, installer_kind_field_size);
        // Cleared first so that nothing of a longer old name remains: "deb" written straight over
        // "unknown" would leave "debnown", which reads back as unknown.
        std::ranges::fill(field, std::byte{0});
        std::ranges::transform(name, field.begin(), [](char c) { return std::byte(c); });
        ++written;
        from = at + installer_kind_marker_size;
    }
}

}  // namespace orrimba::update

/*
 * Recognises an update package by its leading bytes and builds the command line that starts a
 * Windows installer. A zip is only a container, so choose_archive_installer picks the member
 * inside it that has an installer kind of its own. The two command builders turn the same
 * InstallerOptions into finished tokens: relaunch arguments go through quote_windows_argument,
 * while installer_args are inserted untouched. Nothing here keeps state or touches a file, so the
 * caller supplies bytes, names and paths.
 */
#include "update/package.hpp"

#include <algorithm>
#include <array>

namespace orrimba::update {

namespace {

// Input shorter than the prefix is no match, so an empty or cut-off buffer can be passed.
bool starts_with(std::span<const std::byte> bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                      [](char c, std::byte b) { return std::byte(c) == b; });
}

// A Debian package is an ar archive whose first member is "debian-binary";
// the member name field is 16 bytes, padded with blanks, with or without
// the GNU "/" terminator.
bool is_debian_package(std::span<const std::byte> bytes) {
    constexpr std::string_view ar_magic = "!<arch>\n";
    // The magic takes 8 bytes and the name field 16, so 24 bytes must be present before subspan
    // may cut the field out. That is exactly package_sniff_size; a smaller sniff would make every
    // Debian package unknown.
    if (!starts_with(bytes, ar_magic) || bytes.size() < ar_magic.size() + 16) return false;
    auto field = bytes.subspan(ar_magic.size(), 16);
    std::string name(16, ' ');
    std::ranges::transform(field, name.begin(), [](std::byte b) { return static_cast<char>(b); });
    // For a field of blanks alone, find_last_not_of gives npos and npos + 1 wraps to 0, which
    // empties the name.
    name.erase(name.find_last_not_of(' ') + 1);
    return name == "debian-binary" || name == "debian-binary/";
}

// An empty result stands for "no switch"; nsis_command then adds no token for it.
std::string_view mode_argument_nsis(InstallMode mode) {
    switch (mode) {
        case InstallMode::basic_ui:
            return "";
        case InstallMode::quiet:
            return "/S";
        case InstallMode::passive:
            return "/P";
    }
    return "";
}

std::string_view mode_argument_msi(InstallMode mode) {
    switch (mode) {
        case InstallMode::basic_ui:
            return "/qb+";
        case InstallMode::quiet:
            return "/quiet";
        case InstallMode::passive:
            return "/passive";
    }
    return "";
}

// An empty argument comes back from quoting as two quotes, so out is non-empty after the first
// argument and no separator gets lost.
std::string joined_arguments(const std::vector<std::string>& args) {
    std::string out;
    for (const std::string& arg : args) {
        if (!out.empty()) out += ' ';
        out += quote_windows_argument(arg);
    }
    return out;
}

}  // namespace

// No two kinds share a first byte, so the order of the tests does not affect the result.
PackageKind recognise_package(std::span<const std::byte> first_bytes) {
    using namespace std::string_view_literals;
    if (starts_with(first_bytes, "MZ")) return PackageKind::nsis;
    if (starts_with(first_bytes, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv)) return PackageKind::msi;
    constexpr std::array zip_prefixes = {"PK\x03\x04"sv, "PK\x05\x06"sv, "PK\x07\x08"sv,
                                         "PK00PK\x03\x04"sv};
    for (std::string_view prefix : zip_prefixes) {
        if (starts_with(first_bytes, prefix)) return PackageKind::zip;
    }
    if (is_debian_package(first_bytes)) return PackageKind::deb;
    return PackageKind::unknown;
}

std::string_view installer_file_suffix(PackageKind kind) {
    switch (kind) {
        case PackageKind::nsis:
            return ".exe";
        case PackageKind::msi:
            return ".msi";
        case PackageKind::deb:
            return ".deb";
        case PackageKind::zip:
        case PackageKind::unknown:
            return "";
    }
    return "";
}

std::optional<ArchiveInstaller> choose_archive_installer(std::span<const std::string> file_names) {
    for (std::size_t i = 0; i < file_names.size(); ++i) {
        std::string_view name = file_names[i];
        // Directories go first, so that a dot in one is not taken for an extension: "v1.2/setup"
        // has none.
        if (std::size_t slash = name.find_last_of('/'); slash != std::string_view::npos) {
            name.remove_prefix(slash + 1);
        }
        // A leading dot starts a hidden name, not an extension (".exe" has none).
        std::size_t dot = name.find_last_of('.');
        if (dot == std::string_view::npos || dot == 0) continue;
        std::string_view extension = name.substr(dot + 1);
        // i counts skipped names too, so it still indexes the caller's list: "readme.txt",
        // "app.msi", "setup.exe" gives index 1 and msi.
        if (extension == "exe") return ArchiveInstaller{i, PackageKind::nsis};
        if (extension == "msi") return ArchiveInstaller{i, PackageKind::msi};
    }
    return std::nullopt;
}

std::optional<InstallMode> parse_install_mode(std::string_view name) {
    if (name == "basicUi") return InstallMode::basic_ui;
    if (name == "quiet") return InstallMode::quiet;
    if (name == "passive") return InstallMode::passive;
    return std::nullopt;
}

// Adds no quoting: the tokens already carry theirs, and a second round would escape those quotes.
std::string InstallerCommand::arguments_text() const {
    std::string out;
    for (const std::string& arg : arguments) {
        if (!out.empty()) out += ' ';
        out += arg;
    }
    return out;
}

std::string quote_windows_argument(std::string_view argument) {
    // An empty argument needs the quotes as well, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(argument);
    }
    std::string out = "\"";
    // The run of backslashes is held back until the next character shows how to write it. One
    // backslash before a quote comes out as three and the quote; one before a letter stays single.
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal except right before a quote, where each
        // must be doubled and the quote escaped.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

InstallerCommand nsis_command(std::string_view installer_path, const InstallerOptions& options) {
    InstallerCommand command{std::string(installer_path), {}};
    if (auto mode = mode_argument_nsis(options.mode); !mode.empty()) {
        command.arguments.emplace_back(mode);
    }
    command.arguments.emplace_back("/UPDATE");
    command.arguments.insert(command.arguments.end(), options.installer_args.begin(),
                             options.installer_args.end());
    // Last, because "/ARGS" takes the rest of the command line.
    if (options.relaunch_args) {
        // An engaged but empty relaunch_args still adds "/ARGS"; only nullopt leaves out the
        // relaunch tokens.
        if (options.mode != InstallMode::basic_ui) command.arguments.emplace_back("/R");
        command.arguments.emplace_back("/ARGS");
        for (const std::string& arg : *options.relaunch_args) {
            command.arguments.push_back(quote_windows_argument(arg));
        }
    }
    return command;
}

InstallerCommand msi_command(std::string_view package_path, const InstallerOptions& options,
                             std::optional<std::string_view> systemroot) {
    InstallerCommand command;
    // Without systemroot the bare program name is used, which leaves finding it to whatever starts
    // the command.
    command.program = systemroot ? std::string(*systemroot) + "\\System32\\msiexec.exe"
                                 : std::string("msiexec.exe");
    command.arguments = {"/i", quote_windows_argument(package_path),
                         std::string(mode_argument_msi(options.mode)), "/promptrestart"};
    command.arguments.insert(command.arguments.end(), options.installer_args.begin(),
                             options.installer_args.end());
    if (options.relaunch_args) {
        command.arguments.emplace_back("AUTOLAUNCHAPP=True");
        // A property value in quotes, inner quotes doubled.
        std::string value = joined_arguments(*options.relaunch_args);
        // Two layers of quoting meet here. The single argument a b is first joined as "a b", then
        // its quotes are doubled and the whole wrapped, giving LAUNCHAPPARGS="""a b""". With no
        // arguments the value is an empty pair of quotes.
        std::string property = "LAUNCHAPPARGS=\"";
        for (char c : value) property += c == '"' ? std::string("\"\"") : std::string(1, c);
        property += '"';
        command.arguments.push_back(std::move(property));
    }
    return command;
}

}  // namespace orrimba::update

// Update packages: their kind by first bytes, the installer inside a ZIP
// package, and the command lines that start the Windows installers.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orrimba::update {

enum class PackageKind {
    nsis,  // an installer executable: "MZ"
    msi,   // a Windows Installer database
    zip,   // holds one of the two above
    deb,   // a Debian package
    unknown,
};

// How many leading bytes recognise_package() looks at, at most.
inline constexpr std::size_t package_sniff_size = 24;

// The kind of a package from its first bytes (fewer than
// package_sniff_size when the package is shorter).
PackageKind recognise_package(std::span<const std::byte> first_bytes);

// The file-name ending the installer file is written with: ".exe", ".msi"
// or ".deb"; "" for a ZIP archive or an unknown kind.
std::string_view installer_file_suffix(PackageKind kind);

struct ArchiveInstaller {
    std::size_t index;  // into the names given
    PackageKind kind;   // nsis or msi
};

// The first of `file_names` (regular files, in archive order) whose
// file-name extension is exactly "exe" or "msi", in lower case.
std::optional<ArchiveInstaller> choose_archive_installer(std::span<const std::string> file_names);

enum class InstallMode { basic_ui, quiet, passive };

// "basicUi", "quiet" or "passive".
std::optional<InstallMode> parse_install_mode(std::string_view name);

struct InstallerOptions {
    InstallMode mode = InstallMode::passive;
    std::vector<std::string> installer_args;  // command-line tokens, passed on as they are
    // The launcher's own arguments for the copy the installer starts again,
    // or nullopt to relaunch nothing.
    std::optional<std::vector<std::string>> relaunch_args;
};

struct InstallerCommand {
    std::string program;
    // Command-line tokens, each already quoted where Windows needs it.
    std::vector<std::string> arguments;

    // The tokens joined by single spaces.
    std::string arguments_text() const;
};

// `argument` as one token of a Windows command line (the rules of
// CommandLineToArgvW): unchanged when it has no blank and no quote.
std::string quote_windows_argument(std::string_view argument);

// The NSIS installer itself, started with its mode argument, "/UPDATE" and
// the configured arguments.
InstallerCommand nsis_command(std::string_view installer_path, const InstallerOptions& options);

// msiexec installing `package_path`. `systemroot` is the value of the
// SYSTEMROOT environment variable, when set.
InstallerCommand msi_command(std::string_view package_path, const InstallerOptions& options,
                             std::optional<std::string_view> systemroot);

}  // namespace orrimba::update

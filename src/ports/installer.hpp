// Handing a verified update package to what installs it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/expected.hpp"

namespace orrimba::ports {

// What installs a package: the desktop's installer for a Debian package, or
// a Windows installer program (NSIS, msiexec).
enum class InstallerFamily { debian_package, windows_program };

class InstallerLauncher {
public:
    virtual ~InstallerLauncher() = default;

    // Whether this system has installers of `family` at all. Asked before
    // anything of a package is written, so that a package this system cannot
    // install is never written or unpacked. Any thread.
    virtual bool installs(InstallerFamily family) const = 0;

    // Opens `file` with the desktop's default application for `media_type`
    // (a Debian package: the system's package installer). Success means the
    // application was started; it goes on by itself. Any thread.
    virtual expected<void, std::string> open_with_default_handler(const std::filesystem::path& file,
                                                                  std::string_view media_type) = 0;

    // Starts an installer program with a command line of Windows tokens
    // (already quoted). Fails where such installers cannot run. Any thread.
    virtual expected<void, std::string> run_installer(std::string_view program,
                                                      std::string_view arguments) = 0;
};

}  // namespace orrimba::ports

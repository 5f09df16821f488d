// Handing update packages to the desktop's package installer.
#pragma once

#include "ports/installer.hpp"

namespace orrimba::platform::gtk {

class InstallerLauncher final : public ports::InstallerLauncher {
public:
    // Debian packages only.
    bool installs(ports::InstallerFamily family) const override {
        return family == ports::InstallerFamily::debian_package;
    }
    expected<void, std::string> open_with_default_handler(const std::filesystem::path& file,
                                                          std::string_view media_type) override;
    // Windows installers cannot run here.
    expected<void, std::string> run_installer(std::string_view program,
                                              std::string_view arguments) override;
};

}  // namespace orrimba::platform::gtk

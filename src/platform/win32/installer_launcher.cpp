#include "platform/win32/services.hpp"
#include "platform/win32/shell_execute.hpp"
#include "platform/win32/wide.hpp"

namespace orrimba::platform::win32 {

namespace {

class InstallerLauncher final : public platform::InstallerLauncher {
public:
    // The file's association decides what opens it; the media type names no
    // program on Windows.
    expected<void, std::string> open_with_default_handler(const std::filesystem::path& file,
                                                          std::string_view) override {
        return shell_open(narrow(file.native()));
    }

    // The program is started directly with the command line as the core
    // quoted it, never through a command interpreter, so nothing in it is
    // read a second time.
    expected<void, std::string> run_installer(std::string_view program,
                                              std::string_view arguments) override {
        return shell_open(program, arguments);
    }
};

}  // namespace

std::unique_ptr<platform::InstallerLauncher> make_installer_launcher() {
    return std::make_unique<InstallerLauncher>();
}

}  // namespace orrimba::platform::win32

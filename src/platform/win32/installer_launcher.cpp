#include "platform/win32/services.hpp"
#include "platform/win32/shell_execute.hpp"
#include "platform/win32/wide.hpp"

namespace orrimba::platform::win32 {

namespace {

bool is_program_file(std::string_view path) {
    constexpr std::string_view suffix = ".exe";
    if (path.size() <= suffix.size()) return false;
    std::string_view end = path.substr(path.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = end[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

class InstallerLauncher final : public ports::InstallerLauncher {
public:
    bool installs(ports::InstallerFamily family) const override {
        return family == ports::InstallerFamily::windows_program;
    }

    // The file's association decides what opens it; the media type names no
    // program on Windows.
    expected<void, std::string> open_with_default_handler(const std::filesystem::path& file,
                                                          std::string_view) override {
        return shell_open(narrow(file.native()));
    }

    // The program is started directly with the command line as the core
    // quoted it. Only a program file is started: the shell would hand a
    // script (.cmd, .bat) to the command interpreter, which reads the command
    // line a second time by rules of its own.
    expected<void, std::string> run_installer(std::string_view program,
                                              std::string_view arguments) override {
        if (!is_program_file(program)) {
            return unexpected("not an installer program: " + std::string(program));
        }
        return shell_open(program, arguments);
    }
};

}  // namespace

std::unique_ptr<ports::InstallerLauncher> make_installer_launcher() {
    return std::make_unique<InstallerLauncher>();
}

}  // namespace orrimba::platform::win32

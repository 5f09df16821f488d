// install_memory URL SIGNATURE_FILE PUBKEY_FILE VERSION
//
// Runs the install task's download and verification (the launcher's own
// code, with libcurl) for the package at URL, hands it to an installer that
// only records it, and prints the package size and the growth of the
// process's peak resident memory over the task, both in KiB:
//   package_kib <n> peak_growth_kib <n> handed_over <0|1>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "../../tests/unit/fake_desktop.hpp"
#include "platform/curl/http_client.hpp"
#include "updater/updater.hpp"

namespace {

std::string read_text(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string out = text.str();
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(field)) return std::stol(line.substr(std::string(field).size()));
    }
    return -1;
}

class RecordingInstaller : public orrimba::ports::InstallerLauncher {
public:
    std::uintmax_t size = 0;
    bool installs(orrimba::ports::InstallerFamily family) const override {
        return family == orrimba::ports::InstallerFamily::debian_package;
    }
    orrimba::expected<void, std::string> open_with_default_handler(
        const std::filesystem::path& file, std::string_view) override {
        size = std::filesystem::file_size(file);
        std::filesystem::remove_all(file.parent_path());
        return {};
    }
    orrimba::expected<void, std::string> run_installer(std::string_view,
                                                       std::string_view) override {
        return orrimba::unexpected(std::string("not here"));
    }
};

}  // namespace

int main(int argc, char** argv) {
    using namespace orrimba;
    if (argc != 5) {
        std::cerr << "usage: install_memory URL SIGNATURE_FILE PUBKEY_FILE VERSION\n";
        return 2;
    }
    testing::FakeDesktop desktop;
    config::Configuration configuration = testing::minimal_configuration();
    configuration.updater_pubkey = read_text(argv[3]);
    context::App app(std::move(configuration), desktop);
    platform::curl::HttpClient http;
    RecordingInstaller installer;
    update::FoundUpdate found{argv[4], argv[1], read_text(argv[2]), std::nullopt, std::nullopt};

    // Peak resident memory from here on: "5" resets VmHWM to the current RSS.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = status_kib("VmHWM:");
    auto installed = updater::install_update(app, updater::Ports{&http, &installer}, found,
                                             std::filesystem::temp_directory_path());
    const long peak = status_kib("VmHWM:");
    if (!installed) std::cerr << "install failed: " << installed.error() << "\n";
    std::cout << "package_kib " << installer.size / 1024 << " peak_growth_kib " << peak - before
              << " handed_over " << (installed ? 1 : 0) << "\n";
    return installed ? 0 : 1;
}

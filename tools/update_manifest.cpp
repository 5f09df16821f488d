// update_manifest FILE CURRENT_VERSION KIND [TARGET]
//
// Judges an update endpoint's answer as the launcher's check does. FILE
// holds the body of a 200 response; KIND is the installer kind of the copy
// asking ("deb", "rpm", "appimage", "msi", "nsis" or "unknown"), which picks
// the platform keys; TARGET ("linux", "windows") is the system of that copy,
// this tool's own by default (the release checks the Windows entries from
// Linux). Prints "update <version> <url>" or "no update" and exits 0, or
// prints "error: <reason>" and exits 1.
#include <iostream>
#include <string>
#include <variant>

#include "ports/durable_file.hpp"
#include "update/manifest.hpp"

using namespace orrimba::update;

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::cerr << "usage: update_manifest FILE CURRENT_VERSION KIND [TARGET]\n";
        return 2;
    }
    auto kind = installer_kind_from_name(argv[3]);
    if (!kind) {
        std::cerr << "unknown installer kind: " << argv[3] << "\n";
        return 2;
    }
    const auto body = orrimba::ports::read_regular_file(argv[1]);
    if (!body) {
        std::cout << "error: cannot read " << argv[1] << "\n";
        return 1;
    }

    // The same check as the launcher's, against one endpoint that answers
    // 200 with the file.
    const std::string endpoint = "https://update.invalid/";
    auto outcome = check_for_update(
        std::span(&endpoint, 1),
        CheckParams{argv[2], argc == 5 ? std::string_view(argv[4]) : target_os, build_arch, *kind},
        [&](const orrimba::url::Url&) {
            return orrimba::expected<HttpResponse, std::string>(HttpResponse{200, *body});
        });
    if (!outcome) {
        std::cout << "error: " << outcome.error() << "\n";
        return 1;
    }
    if (auto* found = std::get_if<FoundUpdate>(&*outcome)) {
        std::cout << "update " << found->version << " " << found->url << "\n";
    } else {
        std::cout << "no update\n";
    }
    return 0;
}

// installer_kind FILE [KIND]
//
// Reads, or with KIND sets, the installer-kind marker in a program file:
// the packaging step runs it on the launcher it packages ("deb" for the
// Debian package). Prints the kind read or written. Exit status 1 when
// setting and the file holds no marker.
#include "update/installer_kind.hpp"

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace orrimba::update;

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::cerr << "usage: installer_kind FILE [deb|rpm|appimage|msi|nsis|unknown]\n";
        return 2;
    }
    if (argc == 2) {
        auto kind = read_installer_kind(std::filesystem::path(argv[1]));
        if (!kind) {
            std::cerr << argv[1] << ": " << kind.error() << "\n";
            return 1;
        }
        std::cout << installer_kind_name(*kind) << "\n";
        return 0;
    }
    auto kind = installer_kind_from_name(argv[2]);
    if (!kind) {
        std::cerr << "unknown installer kind: " << argv[2] << "\n";
        return 2;
    }
    std::string bytes;
    {
        std::ifstream in(argv[1], std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        if (!in) {
            std::cerr << "cannot read " << argv[1] << "\n";
            return 1;
        }
        bytes = text.str();
    }
    auto span = std::as_writable_bytes(std::span(bytes.data(), bytes.size()));
    if (write_installer_kind(span, *kind) == 0) {
        std::cerr << argv[1] << ": no installer-kind marker\n";
        return 1;
    }
    // Rewritten in place: the same file, mode and owner.
    std::ofstream out(argv[1], std::ios::binary | std::ios::in | std::ios::out);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::cerr << "cannot write " << argv[1] << "\n";
        return 1;
    }
    std::cout << installer_kind_name(*kind) << "\n";
    return 0;
}

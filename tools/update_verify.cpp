// update_verify PACKAGE SIGNATURE_FILE PUBKEY ANNOUNCED_VERSION
//
// Verifies an update package as the launcher does before installing it.
// SIGNATURE_FILE holds the signature text as an update manifest carries it
// (base64 of the minisign signature file; a final line end is ignored);
// PUBKEY is the configured public key text. Prints "ok" and exits 0, or
// prints "error: <reason>" and exits 1.
#include <iostream>
#include <string>

#include "ports/durable_file.hpp"
#include "update/signature.hpp"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: update_verify PACKAGE SIGNATURE_FILE PUBKEY ANNOUNCED_VERSION\n";
        return 2;
    }
    const auto text = orrimba::ports::read_regular_file(argv[2]);
    if (!text) {
        std::cout << "error: cannot read " << argv[2] << "\n";
        return 1;
    }
    std::string signature = *text;
    if (signature.ends_with('\n')) signature.pop_back();
    if (signature.ends_with('\r')) signature.pop_back();

    auto verified = orrimba::update::verify_package_file(argv[1], signature, argv[3], argv[4]);
    if (!verified) {
        std::cout << "error: " << verified.error() << "\n";
        return 1;
    }
    std::cout << "ok\n";
    return 0;
}

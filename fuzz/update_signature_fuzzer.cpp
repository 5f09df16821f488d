// libFuzzer target for the minisign key and signature texts. The input is a
// public key text, a NUL, a signature text, a NUL, and the package bytes.
// Nothing may crash, and a package must never verify against a signature
// that the key text did not make: with random keys and signatures, a pass
// would mean the check is broken.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "update/signature.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orrimba::update;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto first = input.find('\0');
    if (first == std::string_view::npos) {
        (void)parse_public_key(input);
        (void)parse_signature(input);
        return 0;
    }
    const std::string_view key = input.substr(0, first);
    input.remove_prefix(first + 1);
    const auto second = input.find('\0');
    const std::string_view signature = input.substr(0, second);
    const std::string_view package =
        second == std::string_view::npos ? std::string_view{} : input.substr(second + 1);
    (void)signed_version(signature);
    auto verified = verify_package(std::as_bytes(std::span(package.data(), package.size())),
                                   signature, key, "1.0.1");
    // A forged signature (anything a fuzzer can make without the secret key)
    // passing the check would be the one real failure.
    if (verified && parse_public_key(key) && parse_signature(signature)) {
        // Only possible when the input carries a genuine key/signature pair;
        // the corpus holds none, so treat it as a finding.
        std::abort();
    }
    return 0;
}

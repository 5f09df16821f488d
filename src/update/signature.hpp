// minisign signatures of update packages and the updater public key.
//
// A signature text is the standard base64 encoding of a minisign signature
// file; a public key text, that of a minisign public-key file. "Ed"
// signatures sign the package bytes, "ED" ones their BLAKE2b-512 digest; a
// global signature covers the signature and its trusted comment, and a
// "version:" field in the trusted comment must name the announced version.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "update/request.hpp"
#include "util/expected.hpp"

namespace orrimba::update {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

enum class SignatureAlgorithm {
    pure,       // "Ed": Ed25519 over the package bytes
    prehashed,  // "ED": Ed25519 over their BLAKE2b-512 digest
};

struct Signature {
    SignatureAlgorithm algorithm = SignatureAlgorithm::prehashed;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// Decoding only; nothing is verified. White space anywhere, even around the
// text, makes it undecodable.
expected<PublicKey, std::string> parse_public_key(std::string_view text);
expected<Signature, std::string> parse_signature(std::string_view text);

// The value of the first tab-separated field of `trusted_comment` that
// begins with "version:", or nullopt when there is none.
std::optional<std::string_view> signed_version(std::string_view trusted_comment);

// Compared as versions after leading "v"s are removed; as exact text when
// either is not a valid version.
bool signed_version_matches(std::string_view signed_for, std::string_view announced);

// Verifies one package, fed in pieces of any size.
//
// create() checks everything that does not depend on the package (key id,
// global signature, signed version), so a wrong signature fails before any
// package byte is read. An "ED" signature then needs only a BLAKE2b state;
// Ed25519 over the bytes themselves ("Ed") needs the whole message at once,
// so for "Ed" the pieces are gathered in memory, up to `size_limit` bytes.
class PackageVerifier {
public:
    static expected<PackageVerifier, std::string> create(
        std::string_view signature_text, std::string_view public_key_text,
        std::string_view announced_version, std::size_t size_limit = max_package_bytes);

    PackageVerifier(PackageVerifier&&) noexcept;
    PackageVerifier& operator=(PackageVerifier&&) noexcept;
    ~PackageVerifier();

    SignatureAlgorithm algorithm() const { return signature_.algorithm; }

    // A hint of the package size, so that "Ed" gathers into one buffer.
    void expect_size(std::size_t size);

    expected<void, std::string> update(std::span<const std::byte> bytes);

    // The package signature over everything fed. The verifier is spent.
    expected<void, std::string> finish();

    // The package signature over `package`, given whole to a verifier that
    // was fed nothing; an "Ed" signature is checked in place, without a copy.
    // The verifier is spent.
    expected<void, std::string> finish_whole(std::span<const std::byte> package);

private:
    struct State;

    PackageVerifier(PublicKey key, Signature signature, std::size_t size_limit);

    PublicKey key_;
    Signature signature_;
    std::size_t size_limit_;
    std::unique_ptr<State> state_;
};

// A package held in memory; an "Ed" signature is checked in place.
expected<void, std::string> verify_package(std::span<const std::byte> package,
                                           std::string_view signature_text,
                                           std::string_view public_key_text,
                                           std::string_view announced_version);

// A package in a file, read in pieces of `chunk_size` bytes.
expected<void, std::string> verify_package_file(const std::filesystem::path& package,
                                                std::string_view signature_text,
                                                std::string_view public_key_text,
                                                std::string_view announced_version,
                                                std::size_t chunk_size = std::size_t{1} << 20);

}  // namespace orrimba::update

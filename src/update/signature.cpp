/*
 * Checks minisign signatures of update packages with libsodium. PackageVerifier::create() does the
 * work that needs no package: it decodes key and signature, matches their key ids, verifies the
 * global signature and then compares a signed version with the announced one. State carries either
 * a running BLAKE2b hash or the gathered bytes from one update() to the next, and finish() turns
 * that into one Ed25519 check. finish_whole() takes a package already in memory, and the two free
 * functions at the end wrap these steps for a buffer and for a file. Failures come back as text
 * inside expected.
 */
#include "update/signature.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "update/request.hpp"
#include "update/version.hpp"

namespace orrimba::update {

namespace {

constexpr std::string_view trusted_comment_prefix = "trusted comment: ";
constexpr std::string_view version_field_prefix = "version:";

std::string error(std::string_view text) { return std::string(text); }

// sodium_init() returns 1 when the library is already initialised, so repeated calls count as
// ready; a negative result is the failure.
bool sodium_ready() { return sodium_init() >= 0; }

std::optional<std::vector<unsigned char>> decode_base64(std::string_view text) {
    // An upper bound on the decoded size, rounded up for a partial group: 56 characters give room
    // for 45 bytes, of which a 42-byte key uses 42.
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    // With no ignore set and no end pointer, libsodium fails on a stray character or unread tail
    // instead of stopping there quietly.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

// The lines of a decoded file: `count` lines, each ended by "\n" (or
// "\r\n"), the last one's line end optional; nullopt for any other shape.
std::optional<std::vector<std::string_view>> split_lines(std::string_view text, std::size_t count) {
    // The lines are views into `text`, so the decoded buffer must outlive them. With a count of 2,
    // "a\nb" and "a\nb\n" pass, while "a\nb\n\n" leaves a rest and fails.
    std::vector<std::string_view> lines;
    while (!text.empty() && lines.size() < count) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without the npos case, end + 1 would wrap to 0 and the last line would be taken again.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
    }
    if (lines.size() != count || !text.empty()) return std::nullopt;
    return lines;
}

template <std::size_t N>
bool decode_exact(std::string_view text, std::array<unsigned char, N>& out) {
    auto bytes = decode_base64(text);
    // The exact length is what makes the fixed offsets used by the parsers valid; `out` stays
    // untouched on failure.
    if (!bytes || bytes->size() != N) return false;
    std::ranges::copy(*bytes, out.begin());
    return true;
}

std::string_view as_text(const std::vector<unsigned char>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool verify_ed25519(const std::array<std::uint8_t, 64>& signature, const unsigned char* message,
                    std::size_t length, const PublicKey& key) {
    return crypto_sign_verify_detached(signature.data(), message, length, key.key.data()) == 0;
}

}  // namespace

expected<PublicKey, std::string> parse_public_key(std::string_view text) {
    auto file = decode_base64(text);
    if (!file) return unexpected(error("the public key is not base64"));
    auto lines = split_lines(as_text(*file), 2);
    if (!lines) return unexpected(error("the public key is not a minisign public key"));
    // 42 bytes: a 2-byte algorithm tag, an 8-byte key id at offset 2 and a 32-byte key at offset
    // 10. The first line, a free comment, is not looked at.
    std::array<unsigned char, 42> raw;
    if (!decode_exact((*lines)[1], raw) || raw[0] != 'E' || raw[1] != 'd') {
        return unexpected(error("the public key is not a minisign public key"));
    }
    PublicKey key;
    std::copy_n(raw.begin() + 2, key.key_id.size(), key.key_id.begin());
    std::copy_n(raw.begin() + 10, key.key.size(), key.key.begin());
    return key;
}

expected<Signature, std::string> parse_signature(std::string_view text) {
    auto file = decode_base64(text);
    if (!file) return unexpected(error("the signature is not base64"));
    const std::string malformed = "the signature is not a minisign signature";
    auto lines = split_lines(as_text(*file), 4);
    if (!lines) return unexpected(malformed);
    // 74 bytes: the tag, the key id at offset 2 and a 64-byte signature at offset 10. The second
    // tag letter selects the algorithm, so its case matters.
    std::array<unsigned char, 74> raw;
    if (!decode_exact((*lines)[1], raw) || raw[0] != 'E' || (raw[1] != 'd' && raw[1] != 'D')) {
        return unexpected(malformed);
    }
    if (!(*lines)[2].starts_with(trusted_comment_prefix)) return unexpected(malformed);
    Signature out;
    out.algorithm = raw[1] == 'd' ? SignatureAlgorithm::pure : SignatureAlgorithm::prehashed;
    std::copy_n(raw.begin() + 2, out.key_id.size(), out.key_id.begin());
    std::copy_n(raw.begin() + 10, out.signature.size(), out.signature.begin());
    // Copied into a string because the lines point into `file`, which is gone after the return.
    // The prefix is left out, as the global signature covers the comment without it.
    out.trusted_comment = std::string((*lines)[2].substr(trusted_comment_prefix.size()));
    if (!decode_exact((*lines)[3], out.global_signature)) return unexpected(malformed);
    return out;
}

std::optional<std::string_view> signed_version(std::string_view trusted_comment) {
    while (true) {
        // For "timestamp:1\tversion:1.2.0" the tab is at 11, so 12 characters are dropped and the
        // next round returns "1.2.0". The result is a view into the argument.
        std::size_t tab = trusted_comment.find('\t');
        std::string_view field = trusted_comment.substr(0, tab);
        if (field.starts_with(version_field_prefix))
            return field.substr(version_field_prefix.size());
        if (tab == std::string_view::npos) return std::nullopt;
        trusted_comment.remove_prefix(tab + 1);
    }
}

bool signed_version_matches(std::string_view signed_for, std::string_view announced) {
    auto a = parse_version(strip_v_prefix(signed_for));
    auto b = parse_version(strip_v_prefix(announced));
    // Build metadata counts, so 1.0.0+1 does not match 1.0.0. The fallback compares the unstripped
    // texts: "v1.2" and "1.2" both fail to parse and therefore differ.
    if (a && b) return *a == *b;
    return signed_for == announced;
}

// What update() accumulates. The signature's algorithm decides whether the hash or the message is
// in use.
struct PackageVerifier::State {
    crypto_generichash_state blake2b;
    std::vector<unsigned char> message;  // "Ed" only
    bool too_big = false;
};

PackageVerifier::PackageVerifier(PublicKey key, Signature signature, std::size_t size_limit)
    : key_(key),
      signature_(std::move(signature)),
      size_limit_(size_limit),
      state_(std::make_unique<State>()) {
    if (signature_.algorithm == SignatureAlgorithm::prehashed) {
        // Unkeyed, with a 64-byte output; finish() must ask for the same length, since the length
        // is part of what BLAKE2b hashes.
        crypto_generichash_init(&state_->blake2b, nullptr, 0, crypto_generichash_BYTES_MAX);
    }
}

// Defaulted here, where State is complete, because unique_ptr needs the full type to delete it. A
// moved-from verifier has no state and must not be fed or finished.
PackageVerifier::PackageVerifier(PackageVerifier&&) noexcept = default;
PackageVerifier& PackageVerifier::operator=(PackageVerifier&&) noexcept = default;
PackageVerifier::~PackageVerifier() = default;

expected<PackageVerifier, std::string> PackageVerifier::create(std::string_view signature_text,
                                                               std::string_view public_key_text,
                                                               std::string_view announced_version,
                                                               std::size_t size_limit) {
    if (!sodium_ready()) return unexpected(error("the crypto library cannot start"));
    auto key = parse_public_key(public_key_text);
    if (!key) return unexpected(key.error());
    auto signature = parse_signature(signature_text);
    if (!signature) return unexpected(signature.error());
    // The id is a label that gives a clearer error for a wrong key; the proof is the Ed25519 check
    // below.
    if (signature->key_id != key->key_id) {
        return unexpected(error("the signature was made with another key"));
    }
    // The global signature covers the package signature and the trusted comment.
    std::vector<unsigned char> global(signature->signature.begin(), signature->signature.end());
    global.insert(global.end(), signature->trusted_comment.begin(),
                  signature->trusted_comment.end());
    if (!verify_ed25519(signature->global_signature, global.data(), global.size(), *key)) {
        return unexpected(error("the trusted comment signature is not valid"));
    }
    // Read after the global signature has been verified, since until then the comment is unproven
    // text. The view points into the signature, so it must be used before the move below.
    if (auto version = signed_version(signature->trusted_comment)) {
        if (!signed_version_matches(*version, announced_version)) {
            return unexpected("the package was signed for version " + std::string(*version) +
                              ", not " + std::string(announced_version));
        }
    }
    return PackageVerifier(*key, std::move(*signature), size_limit);
}

void PackageVerifier::expect_size(std::size_t size) {
    // A size over the limit reserves nothing; update() refuses such a package when the bytes
    // arrive. A wrong hint changes memory use, not the result.
    if (signature_.algorithm == SignatureAlgorithm::pure && size <= size_limit_) {
        state_->message.reserve(size);
    }
}

expected<void, std::string> PackageVerifier::update(std::span<const std::byte> bytes) {
    auto data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (signature_.algorithm == SignatureAlgorithm::prehashed) {
        crypto_generichash_update(&state_->blake2b, data, bytes.size());
        return {};
    }
    // With a limit of 100 and 90 bytes held, a piece of 20 drops what was gathered. A later piece
    // of 5 would fit again, so too_big has to stay set or finish() would check a fragment.
    if (state_->message.size() + bytes.size() > size_limit_) {
        state_->message = {};
        state_->too_big = true;
    }
    if (state_->too_big) return unexpected(error("the package is too big to verify"));
    state_->message.insert(state_->message.end(), data, data + bytes.size());
    return {};
}

expected<void, std::string> PackageVerifier::finish() {
    bool valid = false;
    if (signature_.algorithm == SignatureAlgorithm::prehashed) {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest;
        // Finalising consumes the hash state, so finish() can be called once and no update() may
        // follow.
        crypto_generichash_final(&state_->blake2b, digest.data(), digest.size());
        valid = verify_ed25519(signature_.signature, digest.data(), digest.size(), key_);
    } else {
        // Repeats the refusal for a caller that ignored the error from update().
        if (state_->too_big) return unexpected(error("the package is too big to verify"));
        valid = verify_ed25519(signature_.signature, state_->message.data(), state_->message.size(),
                               key_);
        state_->message = {};
    }
    if (!valid) return unexpected(error("the package signature is not valid"));
    return {};
}

expected<void, std::string> PackageVerifier::finish_whole(std::span<const std::byte> package) {
    // Bytes fed earlier would be part of this digest, which is why the verifier must be fresh.
    if (signature_.algorithm == SignatureAlgorithm::prehashed) {
        auto fed = update(package);
        if (!fed) return unexpected(fed.error());
        return finish();
    }
    if (!verify_ed25519(signature_.signature,
                        reinterpret_cast<const unsigned char*>(package.data()), package.size(),
                        key_)) {
        return unexpected(error("the package signature is not valid"));
    }
    return {};
}

expected<void, std::string> verify_package(std::span<const std::byte> package,
                                           std::string_view signature_text,
                                           std::string_view public_key_text,
                                           std::string_view announced_version) {
    auto verifier = PackageVerifier::create(signature_text, public_key_text, announced_version);
    if (!verifier) return unexpected(verifier.error());
    return verifier->finish_whole(package);
}

expected<void, std::string> verify_package_file(const std::filesystem::path& package,
                                                std::string_view signature_text,
                                                std::string_view public_key_text,
                                                std::string_view announced_version,
                                                std::size_t chunk_size) {
    // Done before the file is opened, so a bad signature is reported even when the package cannot
    // be read.
    auto verifier = PackageVerifier::create(signature_text, public_key_text, announced_version);
    if (!verifier) return unexpected(verifier.error());
    std::ifstream in(package, std::ios::binary);
    if (!in) return unexpected(error("cannot open the package"));
    std::error_code ec;
    // Failing to learn the size loses the hint and nothing else.
    if (auto size = std::filesystem::file_size(package, ec); !ec) verifier->expect_size(size);
    // A chunk size of 0 would read nothing and end the loop at once, leaving the file unchecked.
    std::vector<std::byte> buffer(std::max<std::size_t>(chunk_size, 1));
    // The last short read sets eof but still delivers bytes, so they are fed before the condition
    // is tested again. In pieces of 4, a 10-byte file gives 4, 4 and 2; an 8-byte file ends on an
    // empty third read.
    while (in) {
        in.read(reinterpret_cast<char*>(buffer.data()),
                static_cast<std::streamsize>(buffer.size()));
        auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        auto fed = verifier->update(std::span(buffer).first(got));
        if (!fed) return unexpected(fed.error());
    }
    // Tests bad() and not fail(), because reaching the end with a short read sets failbit too.
    if (in.bad()) return unexpected(error("cannot read the package"));
    return verifier->finish();
}

}  // namespace orrimba::update

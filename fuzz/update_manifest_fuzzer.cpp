// libFuzzer target for the update manifest and the version order. Checks,
// aborting on a mismatch: the version order is antisymmetric; judging a parsed
// manifest offers an update only when its version is greater than the current
// one, names that version, and never offers one when it is not greater.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "update/manifest.hpp"
#include "update/version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orrimba::update;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    if (auto a = parse_version(body)) {
        for (const char* other : {"1.0.0", "1.0.0-rc.1", "1.0.0+build", "0.9.9"}) {
            auto b = parse_version(other);
            if ((compare(*a, *b) < 0) != (compare(*b, *a) > 0)) std::abort();
        }
    }
    auto manifest = parse_manifest(body);
    if (!manifest) return 0;
    const auto keys = platform_keys("linux", "x86_64", InstallerKind::deb);
    for (const char* current_text : {"0.0.1", "1.0.0", "1.0.0-rc.1", "99.0.0"}) {
        const Version current = *parse_version(current_text);
        auto judged = judge_manifest(*manifest, current, keys);
        const bool newer = compare(manifest->version, current) > 0;
        if (!newer && (!judged || !std::holds_alternative<NoUpdate>(*judged))) std::abort();
        if (!judged) continue;  // newer, with no entry for this platform
        if (const auto* found = std::get_if<FoundUpdate>(&*judged)) {
            if (!newer) std::abort();
            auto offered = parse_version(found->version);
            if (!offered || compare(*offered, current) <= 0 ||
                compare(*offered, manifest->version) != 0) {
                std::abort();
            }
        }
    }
    return 0;
}

// libFuzzer target for the update manifest and the version order. Checks,
// aborting on a mismatch: a parsed manifest's version orders equal to itself
// and judging it against a few current versions never crashes; the version
// order is antisymmetric.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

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
    if (compare(manifest->version, manifest->version) != 0) std::abort();
    const auto keys = platform_keys("linux", "x86_64", InstallerKind::deb);
    for (const char* current : {"0.0.1", "1.0.0", "99.0.0"}) {
        (void)judge_manifest(*manifest, *parse_version(current), keys);
    }
    return 0;
}

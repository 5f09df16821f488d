// libFuzzer target: our UTS #46 processing (url/idna.hpp) against ICU's, the
// oracle, on any input read as UTF-8. Aborts when one gives an ASCII form the
// other does not, or when both give different ones. Inputs ICU does not
// process at all (it gives up on a label of more than 1000 UTF-16 code units
// to encode, a limit of its own) are left out.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "icu_uts46.hpp"
#include "url/idna.hpp"
#include "util/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string domain =
        orrimba::util::utf8::to_valid(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto icu = orrimba::test::icu_to_ascii(domain);
    if (icu.kind == orrimba::test::IcuAnswer::Kind::not_processed) return 0;
    const auto ours = orrimba::url::detail::uts46_to_ascii(domain);
    const bool icu_ascii = icu.kind == orrimba::test::IcuAnswer::Kind::ascii;
    if (icu_ascii != ours.has_value() || (icu_ascii && icu.ascii != *ours)) {
        std::fprintf(stderr, "UTS #46 differs for \"%s\"\n  ICU:  %s\n  ours: %s\n", domain.c_str(),
                     icu_ascii ? icu.ascii.c_str() : "(refused)",
                     ours ? ours->c_str() : ours.error().c_str());
        std::abort();
    }
    return 0;
}

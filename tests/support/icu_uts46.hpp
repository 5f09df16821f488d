// ICU's UTS #46 ToASCII with the URL Standard's flags: the oracle of the
// differential test and fuzzer of our own processing (url/idna.hpp). This is
// how the URL parser called ICU before it had its own tables.
#pragma once

#include <unicode/uidna.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace orrimba::test {

struct IcuAnswer {
    enum class Kind { ascii, refused, not_processed } kind;
    std::string ascii;  // for `ascii`
};

inline const UIDNA* icu_uts46() {
    static const UIDNA* const idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* opened =
            uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                            &status);
        return U_SUCCESS(status) ? opened : nullptr;
    }();
    return idna;
}

inline bool has_xn_label(std::string_view domain) {
    for (std::size_t start = 0;;) {
        if (domain.substr(start, 4) == "xn--") return true;
        const auto dot = domain.find('.', start);
        if (dot == std::string_view::npos) return false;
        start = dot + 1;
    }
}

// Not processed: ICU gave up as a whole (U_FAILURE) rather than refusing the
// domain, which it does for a limit of its own: its Punycode encoder takes at
// most 1000 UTF-16 code units a label.
inline IcuAnswer icu_to_ascii(std::string_view domain) {
    const UIDNA* idna = icu_uts46();
    std::string out(domain.size() * 4 + 64, '\0');
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(length) + 1, '\0');
        status = U_ZERO_ERROR;
        info = UIDNA_INFO_INITIALIZER;
        length =
            uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                   out.data(), static_cast<int32_t>(out.size()), &info, &status);
    }
    if (U_FAILURE(status)) return {IcuAnswer::Kind::not_processed, {}};
    // CheckHyphens=false and VerifyDnsLength=false: ICU has no switch for
    // these, it only reports them.
    constexpr std::uint32_t ignored =
        UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
        UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if ((info.errors & ~ignored) != 0) return {IcuAnswer::Kind::refused, {}};
    out.resize(static_cast<std::size_t>(length));
    if ((info.errors & UIDNA_ERROR_HYPHEN_3_4) != 0) {
        // Without CheckHyphens a label must still not begin with "xn--" in
        // its Unicode form; ICU reports that only as a hyphen error.
        std::string unicode(out.size() * 4 + 16, '\0');
        UErrorCode status2 = U_ZERO_ERROR;
        UIDNAInfo info2 = UIDNA_INFO_INITIALIZER;
        const int32_t n = uidna_nameToUnicodeUTF8(
            idna, out.data(), static_cast<int32_t>(out.size()), unicode.data(),
            static_cast<int32_t>(unicode.size()), &info2, &status2);
        if (U_FAILURE(status2)) return {IcuAnswer::Kind::not_processed, {}};
        unicode.resize(static_cast<std::size_t>(n));
        if (has_xn_label(unicode)) return {IcuAnswer::Kind::refused, {}};
    }
    return {IcuAnswer::Kind::ascii, std::move(out)};
}

}  // namespace orrimba::test

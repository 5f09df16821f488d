// `orrimba --version` and `orrimba --help`: answered on the spot, before the
// single-instance guard, so that asking starts nothing and hands nothing to a
// running launcher.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orrimba::instance {

enum class InfoRequest { version, help };

// The request a command line (program path first) makes, or nullopt for an
// ordinary launch. Only a lone option counts: with anything beside it the
// command line goes to the running launcher as it stands, as every other does.
std::optional<InfoRequest> info_request(int argc, const char* const* argv);

struct Identity {
    std::string_view product;     // "Pelarong"
    std::string_view version;     // "1.0.0"
    std::string_view executable;  // "orrimba"
    std::string_view url_scheme;  // "orrimba"
};

// What to print on standard output, ending in a newline.
std::string info_text(InfoRequest request, const Identity& identity);

}  // namespace orrimba::instance

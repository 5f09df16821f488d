/*
 * Recognises a lone option and words the reply to it. info_request only classifies the command
 * line and prints nothing. info_text builds the reply from the names in Identity, so the caller
 * decides where it goes.
 */
#include "instance/info_request.hpp"

namespace orrimba::instance {

std::optional<InfoRequest> info_request(int argc, const char* const* argv) {
    // The count includes the program path, so 2 means exactly one argument.
    if (argc != 2 || argv == nullptr || argv[1] == nullptr) return std::nullopt;
    const std::string_view option = argv[1];
    if (option == "--version") return InfoRequest::version;
    if (option == "--help") return InfoRequest::help;
    // The match is exact and case-sensitive: "--Version", like a URL, makes an ordinary launch.
    return std::nullopt;
}

std::string info_text(InfoRequest request, const Identity& identity) {
    std::string product(identity.product);
    std::string text = product + " " + std::string(identity.version) + "\n";
    // The help below embeds this same line, newline included, so a change to it shows in both
    // replies.
    if (request == InfoRequest::version) return text;

    const std::string exe(identity.executable);
    const std::string scheme(identity.url_scheme);
    return "Usage: " + exe + " [URL]\n\n" + text + "\n" + product +
           " is the launcher of the Orrimba game shop: it shows the shop and opens its\n"
           "games in windows of their own. One launcher runs per user: started again,\n"
           "it hands its command line to the running launcher and ends. An " +
           scheme +
           ": URL\n"
           "given (the result of a sign-in in the web browser) reaches the running\n"
           "launcher that way.\n"
           "\n"
           "Options:\n"
           "  --version  print the name and version, then exit\n"
           "  --help     print this help, then exit\n";
}

}  // namespace orrimba::instance

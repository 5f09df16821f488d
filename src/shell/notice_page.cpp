/*
 * Builds a self-contained HTML page from a fixed template, passing the caller's title and message
 * through escape_html at each place they are inserted.
 */
#include "shell/notice_page.hpp"

namespace orrimba::shell {

namespace {

std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // One pass over the input, so the ampersand of an entity just written is not escaped again:
    // "R&D" becomes "R&amp;D". UTF-8 text passes through byte by byte, since the four special
    // characters are ASCII and cannot occur inside a multi-byte sequence.
    for (char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

// The policy must keep 'unsafe-inline' for styles, or the page's own style block would be blocked
// by default-src 'none'.
std::string notice_page(std::string_view title, std::string_view message) {
    // Leelawadee UI and Tahoma carry Thai on Windows; elsewhere the system's
    // sans-serif does.
    return "<!doctype html><html lang=\"th\"><head><meta charset=\"utf-8\">"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
           "'unsafe-inline'\"><title>" +
           escape_html(title) +
           "</title><style>body{font-family:'Leelawadee UI',Tahoma,sans-serif;margin:15vh auto;"
           "max-width:36em;padding:0 1em;color:#333;line-height:1.6}</style></head><body><h1>" +
           escape_html(title) + "</h1><p>" + escape_html(message) + "</p></body></html>";
}

}  // namespace orrimba::shell

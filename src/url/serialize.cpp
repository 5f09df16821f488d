// The URL serializer and the component getters of the URL API.
#include <string>

#include "url/url.hpp"

namespace orrimba::url {

bool Url::is_special() const {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

std::string Url::href() const {
    std::string out = scheme;
    out += ':';
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) {
                out += ':';
                out += password;
            }
            out += '@';
        }
        out += *host;
        if (port) {
            out += ':';
            out += std::to_string(*port);
        }
    } else if (!has_opaque_path && path.size() > 1 && path[0].empty()) {
        // Without "/." the path "//x" would read back as a host.
        out += "/.";
    }
    out += pathname();
    if (query) {
        out += '?';
        out += *query;
    }
    if (fragment) {
        out += '#';
        out += *fragment;
    }
    return out;
}

std::string Url::origin() const {
    if (scheme == "blob") {
        // A blob URL's origin is that of the URL in its path, for http(s) only.
        auto inner = parse(pathname());
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
        return "null";
    }
    if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
        scheme == "ftp") {
        return scheme + "://" + host_and_port();
    }
    return "null";
}

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::host_and_port() const {
    if (!host) return {};
    if (!port) return *host;
    return *host + ":" + std::to_string(*port);
}

std::string Url::hostname() const { return host.value_or(std::string()); }

std::string Url::port_string() const { return port ? std::to_string(*port) : std::string(); }

std::string Url::pathname() const {
    if (has_opaque_path) return path.empty() ? std::string() : path[0];
    std::string out;
    for (const auto& segment : path) {
        out += '/';
        out += segment;
    }
    return out;
}

std::string Url::search() const {
    if (!query || query->empty()) return {};
    return "?" + *query;
}

std::string Url::hash() const {
    if (!fragment || fragment->empty()) return {};
    return "#" + *fragment;
}

}  // namespace orrimba::url

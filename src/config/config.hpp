// The launcher's compiled-in configuration: identity, shop origin and the
// URLs formed from it, the embedded content policy, service settings and the
// access rule. Nothing here is read at run time and nothing changes while the
// program runs.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace orrimba::config {

// Values chosen at build time (see CMake cache variables ORRIMBA_*).
extern const std::string_view shop_origin;     // e.g. "https://shop.orrimba.games/"
extern const std::string_view updater_pubkey;  // base64 minisign public key, or the placeholder
extern const std::string_view version;         // "1.0.0"

inline constexpr std::string_view product_name = "Pelarong";
inline constexpr std::string_view identifier = "com.orrimba.launcher";
inline constexpr std::string_view executable_name = "orrimba";
inline constexpr std::string_view package_description = "Pelarong \u2014 Windows launcher";

// Path parts resolved against (or appended to) the shop origin.
inline constexpr std::string_view login_path = "login";
inline constexpr std::string_view completion_path = "auth/app";
inline constexpr std::string_view game_path_prefix = "play/";
inline constexpr std::string_view update_path = "api/desktop/update";
inline constexpr std::string_view offline_probe_path = "icon.svg?ping=";

inline constexpr std::string_view updater_pubkey_placeholder = "REPLACE_WITH_UPDATER_PUBKEY";
inline constexpr std::string_view updater_install_mode = "passive";

// The launcher's URL scheme list.
inline constexpr std::array<std::string_view, 1> url_schemes = {"orrimba"};

// Labels.
inline constexpr std::string_view main_window_label = "main";
inline constexpr std::string_view game_window_label_prefix = "game-";

// Window geometry.
struct Size {
    int width;
    int height;
};
inline constexpr Size main_window_size{1280, 800};
inline constexpr Size main_window_min_size{800, 560};
inline constexpr Size game_window_size{1280, 800};
inline constexpr Size game_window_min_size{480, 360};

// The shop origin without its final "/": scheme and host.
std::string shop_origin_without_slash();

// Remote page pattern: the shop origin followed by "*".
std::string remote_page_pattern();

// Update endpoint: shop origin + "api/desktop/update".
std::string update_endpoint();

// Content-Security-Policy for the embedded pages.
std::string embedded_content_policy();

// The launcher's whole configuration as one value, built once at start-up.
struct Configuration {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string shop_origin;
    std::string remote_page_pattern;
    std::string content_policy;
    std::vector<std::string> url_schemes;
    std::vector<std::string> updater_endpoints;
    std::string updater_pubkey;
    std::string updater_install_mode;
};

// Builds the configuration; fails only if a constant is malformed.
bool build_configuration(Configuration& out);

}  // namespace orrimba::config

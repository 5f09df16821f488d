// How the engine's failed loads (GLib, libsoup and WebKit errors) map onto
// the web error statuses of the offline rules. Only the error's domain name
// and code are looked at, so the table is tested without a display.
#pragma once

#include <glib.h>

#include <array>
#include <string_view>

#include "offline/offline_page.hpp"

namespace orrimba::platform::gtk::load_errors {

struct Row {
    std::string_view domain;  // the GError domain's quark name
    int code;
    offline::WebErrorStatus status;
};

extern const std::array<Row, 28> table;

// The status for an error of `domain` with `code`: its row, or `unknown`.
offline::WebErrorStatus web_error_status(std::string_view domain, int code);

// The same for the error of a failed load; `unknown` without one.
offline::WebErrorStatus web_error_status(const GError* error);

}  // namespace orrimba::platform::gtk::load_errors

#include "platform/gtk/builtin_scheme.hpp"

#include <string>

#include "links/navigation_rules.hpp"
#include "platform/gtk/webkit_compat.hpp"

namespace orrimba::platform::gtk::builtin_scheme {

namespace {

void answer(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (webkit_compat::answer_stopped_navigation(request, path)) return;
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

}  // namespace

void register_on(WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, std::string(links::local_files_scheme).c_str(),
                                           answer, nullptr, nullptr);
}

}  // namespace orrimba::platform::gtk::builtin_scheme
